/*
 * Turns "PrintXml_" sections of a mapping file into a tree of linked client datasets, fills that
 * tree from XML and writes it out again as print XML. One recursive pass creates the datasets and
 * records each one's section and detail links; the fill and the output walk the same links.
 * Loading and building throw unless datasets were generated first. The other half finds a sent RPS
 * through a pointer file that names a request log, keeping the texts read and documents parsed in
 * a cache so that one log can serve many lookups.
 */
#include "fiscal/nfse/qbkMappingDataset.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfse {

namespace fs = std::filesystem;
using fb::engine::TField;
using fb::engine::TQbkXSDClientDataSet;

namespace {

const char* const kDeclaracao = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
// Matched by local name, so the element is found whatever namespace or prefix the reply uses.
const char* const kCompNfse = "//*[local-name()=\"CompNfse\"]";
// Nesting deeper than this in a mapping file ("FILE" indirections, details) is taken as a loop.
constexpr int kProfundidadeMaxima = 32;

// The elements of a local name below the node (the node itself excluded), in document order.
void descendentes(const fb::xml::Node& aNo, std::string_view aNome, std::vector<fb::xml::Node>& aLista) {
  // Walks depth first. A matching element is itself searched too, so an element nested in another
  // of the same name is also listed, after its parent.
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) {
    if (f.type() != fb::xml::NodeType::Element) continue;
    if (f.localName() == aNome) aLista.push_back(f);
    descendentes(f, aNome, aLista);
  }
}

// Whether an element of one of the local names below one of the nodes has a text `igual` accepts.
template <typename F>
bool algumTexto(const std::vector<fb::xml::Node>& aNos, std::initializer_list<std::string_view> aNomes, F&& igual) {
  // Stops at the first text accepted. An empty node list gives false, so a candidate without the
  // expected parent element never matches.
  for (const fb::xml::Node& no : aNos)
    for (std::string_view nome : aNomes) {
      std::vector<fb::xml::Node> achados;
      descendentes(no, nome, achados);
      for (const fb::xml::Node& a : achados)
        if (igual(a.text())) return true;
    }
  return false;
}

// The size a value that is not a path declares: the number between its first "[" and the
// following "]", else 255.
int tamanhoDeclarado(const std::string& aValor) {
  // "[60]" gives 60; "[]", "[abc]" and "60" all give 255.
  const auto a = aValor.find('[');
  const auto b = a == std::string::npos ? std::string::npos : aValor.find(']', a + 1);
  if (b == std::string::npos) return 255;
  const std::string n = aValor.substr(a + 1, b - a - 1);
  // At most nine digits are accepted, so the largest value, 999999999, still fits an int and stoi
  // cannot overflow.
  if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 255;
  return std::stoi(n);
}

// Each "[]" of the path, from the left, replaced by "[<n>]" with the next number.
std::string numerarCaminho(std::string aCaminho, const std::vector<int>& aNumeros) {
  // "/A/R[]/B/R[]" with 2 and 3 becomes "/A/R[2]/B/R[3]". With only 2, the second "[]" stays, and
  // callers read that as a place not fully known. Surplus numbers are ignored.
  std::size_t p = 0;
  for (int n : aNumeros) {
    p = aCaminho.find("[]", p);
    if (p == std::string::npos) break;
    const std::string numero = "[" + std::to_string(n) + "]";
    aCaminho.replace(p, 2, numero);
    p += numero.size();
  }
  return aCaminho;
}

// A text as the print XML carries it: "<" and ">" as the markers the print step turns into
// entities; "&" is left to that step.
std::string marcarTexto(const std::string& aTexto) {
  return fb::replaceAll(fb::replaceAll(aTexto, "<", "###lt###"), ">", "###gt###");
}

}  // namespace

// ---- pointer files and request logs --------------------------------------------------------------

std::string ArquivoPonteiroDoRps(const std::string& aDiretorioXmlImpressao, const std::string& aDocumento,
                                 const std::string& aNumero, const std::string& aSerie, const std::string& aTipo) {
  return fb::engine::ArquivoPonteiro(aDiretorioXmlImpressao, fb::engine::PartesChaveRps(aDocumento, aNumero, aSerie, aTipo));
}

// Best-effort lookup: a missing file, an unreadable log or an RPS not found all end in an empty
// string, where FindPointerFile throws for the same conditions.
std::string RpsDoEnvioPorPonteiro(const std::string& aDiretorioXmlImpressao, const std::string& aDocumento,
                                  const std::string& aNumero, const std::string& aSerie, const std::string& aTipo,
                                  TqbkLogsRpsLidos& aLogs, fb::platform::TqbkNFSeKarstUtils& aUtils) {
  if (aDocumento.empty() || aNumero.empty()) return {};
  const std::string arquivo = ArquivoPonteiroDoRps(aDiretorioXmlImpressao, aDocumento, aNumero, aSerie, aTipo);
  std::error_code ec;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec)) return {};
  try {
    // The pointer file's content is the path of the log. It is trimmed because a trailing line
    // break would make the path name another file.
    const std::string* log = aLogs.Texto(fb::trim(aUtils.LerArquivo(arquivo)), aUtils);
    if (!log) return {};
    fb::engine::TqbkXPath& doc = aLogs.Documento(*log, kSelecaoRpsAbrasf);
    if (doc.SelectNodes(kSelecaoRpsAbrasf))
      for (const fb::xml::Node& no : doc.GetNodeList())
        if (ChaveRpsConfere(no, aDocumento, aNumero, aSerie, aTipo)) return no.xml(true);
  } catch (const std::exception&) {
  }
  return {};
}

bool ChaveRpsConfere(const fb::xml::Node& aNo, const std::string& aDocumento, const std::string& aNumero,
                     const std::string& aSerie, const std::string& aTipo) {
  if (!aNo) return false;
  // The number first: it tells most candidates of a lot apart.
  std::vector<fb::xml::Node> identificacoes;
  // Numero, Serie and Tipo are compared as exact text, so "01" does not match "1". They are looked
  // for only below IdentificacaoRps, which keeps other elements called Numero out of the
  // comparison.
  descendentes(aNo, "IdentificacaoRps", identificacoes);
  auto igual = [](const std::string& v) { return [&v](const std::string& t) { return t == v; }; };
  if (!algumTexto(identificacoes, {"Numero"}, igual(aNumero)) || !algumTexto(identificacoes, {"Serie"}, igual(aSerie)) ||
      !algumTexto(identificacoes, {"Tipo"}, igual(aTipo)))
    return false;
  std::vector<fb::xml::Node> prestadores;
  descendentes(aNo, "Prestador", prestadores);
  // Both sides get the same zero padding to 14 characters, so documents that differ only in that
  // padding compare equal, and Cnpj and Cpf can share one test.
  const std::string documento = PreencherTexto(aDocumento, 14, '0', true);
  return algumTexto(prestadores, {"Cnpj", "Cpf"},
                    [&](const std::string& t) { return PreencherTexto(t, 14, '0', true) == documento; });
}

// Gives null when the path is not a regular file. That absence is not remembered, so a log written
// later is still found, while a file once read keeps its first content until Limpar. The pointer
// refers into arquivos_ and ends with it.
const std::string* TqbkLogsRpsLidos::Texto(const std::string& aArquivo, fb::platform::TqbkNFSeKarstUtils& aUtils) {
  auto it = arquivos_.find(aArquivo);
  if (it == arquivos_.end()) {
    std::error_code ec;
    if (!fs::is_regular_file(aArquivo, ec)) return nullptr;
    it = arquivos_.emplace(aArquivo, aUtils.LerArquivo(aArquivo)).first;
    // The caches below use the address of a text as its key, which is valid only for texts that
    // stay in place. This entry does until Limpar.
    estaveis_.insert(&it->second);
  }
  return &it->second;
}

// The caller must keep the string alive, unmoved and unchanged until Limpar, since from here on
// its address stands for its content.
void TqbkLogsRpsLidos::MarcarEstavel(const std::string& aTexto) { estaveis_.insert(&aTexto); }

// Caches one result per source text and transformation name. The name alone identifies the
// function: a second function passed under a name already used for that text would get the first
// one's result.
const std::string& TqbkLogsRpsLidos::Transformado(const std::string& aTexto, const std::string& aNome,
                                                  const std::function<std::string(const std::string&)>& aTransformacao) {
  // A text without a stable address is transformed anew on each call. The result lives in a single
  // member, so the reference holds only until the next such call or Limpar.
  if (!estaveis_.count(&aTexto)) return transformadoInstavel_ = aTransformacao(aTexto);
  auto& feito = transformados_[{&aTexto, aNome}];
  if (!feito) {
    feito = std::make_unique<std::string>(aTransformacao(aTexto));
    // The result is stable as well, so it can be passed to Documento or to a further
    // transformation and be cached there by address.
    estaveis_.insert(feito.get());
  }
  return *feito;
}

// Runs the selection once per document and expression, then only scans the stored nodes. The key
// holds the document's address, so the candidates must not outlive the document.
fb::xml::Node TqbkLogsRpsLidos::Procurar(fb::engine::TqbkXPath& aDocumento, const std::string& aSelecao,
                                         const std::function<bool(const fb::xml::Node&)>& aAceita) {
  auto [it, novo] = candidatos_.try_emplace({&aDocumento, aSelecao});
  Candidatos& c = it->second;
  if (novo) c.nos = aDocumento.XPathContext().select(aSelecao);
  const std::size_t n = c.nos.size();
  for (std::size_t k = 0; k < n; ++k) {
    // The scan resumes after the last match and wraps around, which makes lookups in document
    // order cheap. With 4 nodes and the last match at index 1, the order is 2, 3, 0, 1. An empty
    // list never reaches the modulo.
    const std::size_t i = (c.proximo + k) % n;
    if (aAceita(c.nos[i])) {
      c.proximo = i + 1;
      return c.nos[i];
    }
  }
  return {};
}

// Shares arquivos_ with Texto but does not check that the file exists. Whatever aLer returns is
// kept, even an empty text, and aLer is not called for a path already read by either method.
const std::string& TqbkLogsRpsLidos::Lido(const std::string& aArquivo,
                                          const std::function<std::string(const std::string&)>& aLer) {
  auto it = arquivos_.find(aArquivo);
  if (it == arquivos_.end()) {
    it = arquivos_.emplace(aArquivo, aLer(aArquivo)).first;
    estaveis_.insert(&it->second);
  }
  return it->second;
}

// Looks up by address first for stable texts, which avoids comparing long contents, and by content
// otherwise. Equal texts at different addresses therefore share one parsed document. aMensagem is
// called only when something has to be parsed.
fb::engine::TqbkXPath& TqbkLogsRpsLidos::Analisado(Documentos& aDocumentos, const std::string& aTexto,
                                                   const std::function<std::string()>& aMensagem) {
  const bool estavel = estaveis_.count(&aTexto) != 0;
  if (estavel)
    if (auto it = aDocumentos.estaveis.find(&aTexto); it != aDocumentos.estaveis.end()) return *it->second;
  auto& doc = aDocumentos.porTexto[aTexto];
  if (!doc) {
    auto novo = std::make_unique<fb::engine::TqbkXPath>();
    try {
      novo->LoadXML(aMensagem());
    } catch (...) {
      // The lookup above has already created an empty slot. It is removed so that a text that
      // fails to parse leaves no entry without a document.
      aDocumentos.porTexto.erase(aTexto);
      throw;
    }
    doc = std::move(novo);
  }
  // This is a plain pointer to a document owned by porTexto, so both maps have to be emptied
  // together, as Limpar does.
  if (estavel) aDocumentos.estaveis[&aTexto] = doc.get();
  return *doc;
}

// Parses only the message that aSelecao picks out of the text. The selection is not part of the
// cache key, so one text must be requested with the same selection each time.
fb::engine::TqbkXPath& TqbkLogsRpsLidos::Documento(const std::string& aTexto, const std::string& aSelecao) {
  return Analisado(mensagens_, aTexto, [&] { return TqbkSOAPItem::ConteudoMensagem(aTexto, aSelecao); });
}

// Kept apart from mensagens_ because the same text yields a different document here: the whole
// text instead of the message extracted from it.
fb::engine::TqbkXPath& TqbkLogsRpsLidos::DocumentoDoTexto(const std::string& aTexto) {
  return Analisado(textos_, aTexto, [&] { return aTexto; });
}

// Invalidates the texts, documents and nodes handed out so far. Candidates go first because they
// refer to the documents. Texts registered through MarcarEstavel are forgotten too and must be
// registered again.
void TqbkLogsRpsLidos::Limpar() {
  candidatos_.clear();
  mensagens_ = {};
  textos_ = {};
  transformados_.clear();
  transformadoInstavel_.clear();
  estaveis_.clear();
  arquivos_.clear();
}

// ---- the mapping datasets ------------------------------------------------------------------------

TqbkMappingDatasets::TqbkMappingDatasets() : utils_(std::make_unique<fb::platform::TqbkNFSeKarstUtils>()) {}

// Goes through Clear so that the datasets are unlinked from their masters before they are
// destroyed.
TqbkMappingDatasets::~TqbkMappingDatasets() { Clear(); }

std::string TqbkMappingDatasets::GetLog() const {
  std::string r;
  for (const auto& l : log_) r += l + "\r\n";
  return r;
}

void TqbkMappingDatasets::AddLog(const std::string& aTexto) {
  // One tab per nesting level: a dataset at depth 2 logs with two tabs. The lower bound of 0 keeps
  // a negative depth from turning into a huge unsigned count.
  if (debugMode_) log_.push_back(std::string(static_cast<std::size_t>(std::max(depth_, 0)), '\t') + aTexto);
}

// The dataset takes ownership of the field. The returned pointer is only a reference, which
// CreateDataSets uses as the key of the detail links. Only text fields are visible.
TField* TqbkMappingDatasets::CreateField(const std::string& aNome, TQbkXSDClientDataSet* aDataSet, int aTamanho,
                                         TqbkTipoCampoMapping aTipo) {
  AddLog(fb::formatMessage("Create Field - nome: %s, tamanho: %d", aNome, aTamanho));
  std::unique_ptr<TField> campo;
  switch (aTipo) {
    case TqbkTipoCampoMapping::Handle: campo = std::make_unique<fb::engine::TQbkHandleField>(); break;
    case TqbkTipoCampoMapping::Link: {
      auto link = std::make_unique<fb::engine::TQbkFieldLink>();
      link->SetSize(aTamanho);
      campo = std::move(link);
      break;
    }
    case TqbkTipoCampoMapping::Texto:
      // OutrasInformacoes gets 2000 whatever size the mapping declares.
      campo = std::make_unique<fb::engine::TqbkXSDStringField>(fb::iequals(aNome, "OutrasInformacoes") ? 2000 : aTamanho);
      break;
  }
  campo->SetFieldName(aNome);
  campo->SetVisible(aTipo == TqbkTipoCampoMapping::Texto);
  return aDataSet->AddField(std::move(campo));
}

// Returns the file in which the section's real lines were found, which may not be the one asked
// for. Details are then looked up starting from that file, so a redirected section brings its own
// neighbours along.
std::string TqbkMappingDatasets::GetPrintMappingFile(const std::string& aMappingFile, const std::string& aNome,
                                                     std::vector<std::pair<std::string, std::string>>& aLinhas) {
  std::string arquivo = ResolverCaminho(aMappingFile);
  const std::string secao = "PrintXml_" + aNome;
  for (int indirecoes = 0;; ++indirecoes) {
    const fb::IniFile ini(arquivo, fb::IniFile::Options{fb::TextEncoding::Windows1252});
    if (!ini.sectionExists(secao))
      throw CreateFmt<EqbkNFSeMappingDatasetsException>("Dataset de Impressão \"%s\" não configurado no Mapping:\r%s",
                                                        aNome, arquivo);
    aLinhas = ini.sectionValues(secao);
    // Only the first line of a section can redirect; a FILE entry further down is an ordinary
    // field. An empty section is accepted and gives a dataset with no mapped fields.
    if (aLinhas.empty() || !fb::iequals(aLinhas.front().first, "FILE")) return arquivo;
    // 32 redirections are followed; the 33rd throws. Two files that point at each other end here
    // instead of looping forever.
    if (indirecoes >= kProfundidadeMaxima)
      throw CreateFmt<EqbkNFSeMappingDatasetsException>(
          "Dataset de Impressão \"%s\" indicado em ciclo por FILE no Mapping:\r%s", aNome, arquivo);
    // The target is relative to the file holding the FILE line. From "/m/a/x.ini", "..\b\y.ini"
    // becomes "/m/b/y.ini". Backslashes are converted because they do not separate directories on
    // every platform.
    const fs::path destino = fs::path(arquivo).parent_path() / fb::replaceAll(aLinhas.front().second, "\\", "/");
    arquivo = fb::engine::resolvePath(destino.lexically_normal().string());
  }
}

void TqbkMappingDatasets::DoBeforeCreateNewDataSet(TQbkXSDClientDataSet* aDataSet) {
  if (OnBeforeCreateNewDataSet) OnBeforeCreateNewDataSet(aDataSet);
}

// Creates one dataset and, through recursion, its details. The master is added before its details
// because the load and build methods take item 0 as the root of the tree.
TQbkXSDClientDataSet* TqbkMappingDatasets::CreateDataSets(const std::string& aMappingFile, const std::string& aNome,
                                                          TQbkXSDClientDataSet* aMaster) {
  if (depth_ >= kProfundidadeMaxima)
    throw CreateFmt<EqbkNFSeMappingDatasetsException>("Dataset de Impressão \"%s\" aninhado em si mesmo no Mapping:\r%s",
                                                      aNome, aMappingFile);
  Secao secao;
  secao.Arquivo = GetPrintMappingFile(aMappingFile, aNome, secao.Linhas);

  auto novo = std::make_unique<TQbkXSDClientDataSet>();
  novo->SetName(aNome);
  // Each level adds one "[]". With record section R, a root A gets "/A/R[]" and its detail B gets
  // "/A/R[]/B/R[]"; numerarCaminho later fills them from the left with the record numbers of each
  // level.
  novo->SetXPath(fb::formatMessage("%s/%s/%s[]", aMaster ? aMaster->XPath() : std::string(), aNome, GetRecordSection()));
  novo->HandleFieldName = "HANDLE";
  TQbkXSDClientDataSet* ds = dataSets_.Add(std::move(novo));
  AddLog("NOVO DATASET - nome: " + aNome);

  CreateField("HANDLE", ds, 255, TqbkTipoCampoMapping::Handle);
  // The detail of a master A carries a HANDLE_A field, indexed and matched against A's HANDLE, so
  // only the records of A's current record show.
  if (aMaster) {
    const std::string ligacao = "HANDLE_" + aMaster->Name();
    CreateField(ligacao, ds, 255, TqbkTipoCampoMapping::Handle);
    ds->SetIndexFieldNames(ligacao);
    ds->SetMasterFields("HANDLE");
    ds->SetMasterSource(aMaster->DataSource());
    // Handles are numbered within their master: a detail's details must follow the record,
    // not the handle value it shares with records of other masters.
    ds->SetMasterRecordTie(true);
  }
  for (const auto& [campo, valor] : secao.Linhas) {
    // The value decides the kind of field: "/X/Y[]" makes a link plus a detail dataset named after
    // the field, "/X/Y" a text of 255, and "[60]" a text of 60.
    if (fb::startsWith(valor, "/") && IsListPath(valor)) {
      TField* link = CreateField(campo, ds, 255, TqbkTipoCampoMapping::Link);
      ++depth_;
      TQbkXSDClientDataSet* detalhe = nullptr;
      try {
        detalhe = CreateDataSets(secao.Arquivo, campo, ds);
      } catch (...) {
        // The depth is restored on failure too; otherwise a later generation would start too deep
        // and reach the nesting limit early.
        --depth_;
        throw;
      }
      --depth_;
      // This link is how the fill and the output tell a detail from a text field.
      detalhes_[link] = detalhe;
    } else {
      CreateField(campo, ds, fb::startsWith(valor, "/") ? 255 : tamanhoDeclarado(valor), TqbkTipoCampoMapping::Texto);
    }
  }
  // Moved only now, since the loop above iterates over these lines. The hook that follows sees the
  // dataset with its fields defined but not yet created.
  secoes_[ds] = std::move(secao);
  DoBeforeCreateNewDataSet(ds);
  ds->CreateDataSet();
  AddLog("FIM DO DATASET " + aNome);
  return ds;
}

void TqbkMappingDatasets::GenerateDataSets(const std::string& aNome) { CreateDataSets(mappingFileName_, aNome, nullptr); }

void TqbkMappingDatasets::CheckGenerated() {
  if (dataSets_.Count() == 0) throw EqbkNFSeMappingDatasetsException("Datasets ainda não foram gerados");
}

void TqbkMappingDatasets::LoadXml(const std::string& aXml) {
  // Parsed into a local object first, so a document that fails to load leaves the current reader
  // untouched.
  auto leitor = std::make_unique<fb::engine::TqbkXPath>();
  leitor->LoadXML(aXml);
  leitor_ = std::move(leitor);
}

const TqbkMappingDatasets::Secao* TqbkMappingDatasets::SecaoDe(const TQbkXSDClientDataSet* aDataSet) const {
  auto it = secoes_.find(aDataSet);
  return it == secoes_.end() ? nullptr : &it->second;
}

// Appends one record per node of a list. The trailing "[]" is dropped so that the selection
// returns every occurrence: "/A/R[]" with three nodes gives records 1 to 3, and each passes its
// own number down after those of its masters. Without a section or a loaded document it does
// nothing.
void TqbkMappingDatasets::FillFromXml(TQbkXSDClientDataSet* aDataSet, const std::string& aCaminho,
                                      const std::vector<int>& aNumeros, bool aImpressao) {
  const Secao* secao = SecaoDe(aDataSet);
  if (!secao || !leitor_) return;
  std::string lista = aCaminho;
  if (IsListPath(lista)) lista.resize(lista.size() - 2);
  // A list whose place is not fully known (more "[]" than master records) has no nodes.
  if (lista.find("[]") != std::string::npos) return;
  leitor_->SelectNodes(GetPrintSection() + lista);
  // Counted before the loop because filling the records runs further selections on the same
  // reader.
  const int quantidade = static_cast<int>(leitor_->GetNodeList().size());
  for (int k = 1; k <= quantidade; ++k) {
    // The handle is set before the fill because fillRecord descends into the details, which link
    // to it, while this record is still unposted.
    aDataSet->Append();
    for (const char* nome : {"HANDLE", "XSDDS_ID"})
      if (TField* h = aDataSet->FindField(nome)) h->SetAsInteger(k);
    std::vector<int> numeros = aNumeros;
    numeros.push_back(k);
    fillRecord(aDataSet, *secao, numeros, aImpressao);
    aDataSet->Post();
  }
}

// Works in two modes. For print XML the path follows the dataset's own structure; otherwise it
// comes from the mapping value, and values without a leading "/" are skipped because they only
// declare a size. In print mode, dataset path "/A/R[]/B/R[]", field C and numbers 1 and 3 give
// "/A/R[1]/B/R[3]/C".
void TqbkMappingDatasets::fillRecord(TQbkXSDClientDataSet* aDataSet, const Secao& aSecao,
                                     const std::vector<int>& aNumeros, bool aImpressao) {
  for (const auto& [nome, valor] : aSecao.Linhas) {
    TField* campo = aDataSet->FindField(nome);
    if (!campo || dynamic_cast<fb::engine::TQbkHandleField*>(campo)) continue;
    const auto detalhe = detalhes_.find(campo);
    const bool link = detalhe != detalhes_.end();
    if (!aImpressao && !fb::startsWith(valor, "/")) continue;
    const std::string caminho = numerarCaminho(
        aImpressao ? aDataSet->XPath() + "/" + nome + (link ? "/" + GetRecordSection() + "[]" : std::string())
                   : GetRecordXPath() + valor,
        aNumeros);
    // In print mode a detail's path has one "[]" more than there are numbers, so its last one
    // stays open and FillFromXml takes it as the list to count.
    if (link) {
      FillFromXml(detalhe->second, caminho, aNumeros, aImpressao);
      continue;
    }
    // An unresolved "[]" or a missing element leaves the field unset, which keeps an absent
    // element distinct from one that is present but empty.
    if (caminho.find("[]") != std::string::npos || !leitor_->SelectNode(GetPrintSection() + caminho)) continue;
    // A field that keeps only its first characters copies only those of a text of many MB.
    const fb::xml::Node no = leitor_->GetNode();
    const std::size_t limite = campo->TextLimit();
    // OutrasInformacoes is read whole from a mapped document, because the replacement below
    // shortens it: cutting first could lose characters that would still have fitted.
    const std::optional<std::string_view> vista =
        limite && (aImpressao || !fb::iequals(nome, "OutrasInformacoes")) ? no.textView() : std::nullopt;
    std::string texto = vista ? fb::utf8Left(*vista, limite) : no.text();
    // In print XML a "|" stands for a line break. In a mapped document, a literal "&amp;" that
    // survived parsing was escaped twice, and only OutrasInformacoes has it undone.
    if (aImpressao)
      std::replace(texto.begin(), texto.end(), '|', '\n');
    else if (fb::iequals(nome, "OutrasInformacoes"))
      texto = fb::replaceAll(texto, "&amp;", "&");
    campo->SetAsOwnedString(std::move(texto));
  }
}

void TqbkMappingDatasets::LoadFromXml(const std::string& aXml) {
  CheckGenerated();
  LoadXml(aXml);
  // Frees the parsed document on every exit, including an exception during the fill.
  struct Liberar {
    std::unique_ptr<fb::engine::TqbkXPath>& leitor;
    ~Liberar() { leitor.reset(); }
  } liberar{leitor_};
  FillFromXml(dataSets_.GetItem(0), GetRecordXPath(), {}, false);
}

// Reads back the layout BuildXml writes: the print section as root with the dataset's element
// directly below it. Every check that needs no parsed document comes before LoadXml.
void TqbkMappingDatasets::FillDataSetFromXml(const std::string& aXml, const std::string& aNome) {
  CheckGenerated();
  if (!fb::engine::IsValidXml(aXml)) throw EqbkNFSeMappingDatasetsException("XML inválido");
  TQbkXSDClientDataSet* ds = aNome.empty() ? dataSets_.GetItem(0) : FindDataSet(aNome);
  if (!ds) throw CreateFmt<EqbkNFSeImpressaoException>("Dataset \"%s\" não encontrado", aNome);
  LoadXml(aXml);
  struct Liberar {
    std::unique_ptr<fb::engine::TqbkXPath>& leitor;
    ~Liberar() { leitor.reset(); }
  } liberar{leitor_};
  // The element is looked up by name among the children, never through an XPath built from it.
  const fb::xml::Node raiz = leitor_->GetRootNode();
  if (!raiz || raiz.localName() != GetPrintSection() || !raiz.childElement(ds->Name()))
    throw EqbkNFSeMappingDatasetsException("XML não corresponde ao dataset gerado");
  FillFromXml(ds, ds->XPath(), {}, true);
}

// Moves the cursor through all records. Recursing at each one works because the details follow
// their master's current record. The cursor ends on the first record, not where the caller had it.
std::string TqbkMappingDatasets::DataSetToXml(TQbkXSDClientDataSet* aDataSet) {
  std::string r = "<" + aDataSet->Name() + ">";
  aDataSet->First();
  while (!aDataSet->Eof()) {
    r += "<" + GetRecordSection() + ">";
    for (const auto& campo : aDataSet->FieldList()) {
      // Handles are left out of the XML, since a fill numbers the records again from their
      // position.
      if (dynamic_cast<const fb::engine::TQbkHandleField*>(campo.get())) continue;
      const auto detalhe = detalhes_.find(campo.get());
      if (detalhe != detalhes_.end()) {
        r += DataSetToXml(detalhe->second);
        continue;
      }
      // An empty text as an empty element: the layout step between elements would otherwise put a
      // line break into it.
      const std::string texto = campo->AsString();
      r += texto.empty() ? "<" + campo->FieldName() + "/>"
                         : "<" + campo->FieldName() + ">" + marcarTexto(texto) + "</" + campo->FieldName() + ">";
    }
    r += "</" + GetRecordSection() + ">";
    aDataSet->Next();
  }
  aDataSet->First();
  return r + "</" + aDataSet->Name() + ">";
}

std::string TqbkMappingDatasets::BuildXml() {
  CheckGenerated();
  return fb::engine::NormalizeXml(std::string(kDeclaracao) + "<" + GetPrintSection() + ">" +
                                  DataSetToXml(dataSets_.GetItem(0)) + "</" + GetPrintSection() + ">");
}

bool TqbkMappingDatasets::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                                           const std::string& aSerie, const std::string& aTipo) {
  return ChaveRpsConfere(aNo, aCnpj, aNumero, aSerie, aTipo);
}

// Throws when the pointer file is missing or the RPS is not in the log. The result is a copy, so
// it stays valid after the cache is emptied on return.
std::string TqbkMappingDatasets::FindPointerFile(const std::string& aCnpj, const std::string& aNumero,
                                                 const std::string& aSerie, const std::string& aTipo) {
  // Outside a query's run nothing is kept from one call to the next.
  struct Esquecer {
    // During BuildNFSeXmlFromQuery the cache is kept, so several notes sent in one lot read and
    // parse their common log once. That method empties it at the end.
    TqbkMappingDatasets& d;
    ~Esquecer() {
      if (!d.emConsulta_) d.logs_.Limpar();
    }
  } esquecer{*this};
  const std::string chave = fb::engine::ChavePonteiroRps(aCnpj, aNumero, aSerie, aTipo);
  const std::string arquivo =
      ArquivoPonteiroDoRps(TqbkCustomNFSe::DiretorioXmlImpressaoAtual(), aCnpj, aNumero, aSerie, aTipo);
  std::error_code ec;
  if (arquivo.empty() || !fs::is_regular_file(arquivo, ec))
    throw CreateFmt<EqbkNFSeMappingDatasetsException>(
        "Não foi encontrado o arquivo-ponteiro para a NFSe com a chave \"%s\"", chave);
  const std::string* log = logs_.Texto(fb::trim(Utils().LerArquivo(arquivo)), Utils());
  if (log) {
    fb::engine::TqbkXPath& doc = logs_.Documento(*log, kSelecaoRpsAbrasf);
    if (doc.SelectNodes(kSelecaoRpsAbrasf))
      for (const fb::xml::Node& no : doc.GetNodeList())
        if (CompararChaveRps(no, aCnpj, aNumero, aSerie, aTipo)) return no.xml(true);
  }
  throw EqbkNFSeMappingDatasetsException("Não foi possível encontrar o RPS no arquivo de log");
}

// Writes one Rps and Nfse pair per note found, all inside a single record. A complete
// identification whose RPS cannot be found makes FindPointerFile throw, which ends the whole
// build.
std::string TqbkMappingDatasets::BuildNFSeXmlFromQuery(const std::string& aXml) {
  emConsulta_ = true;
  logs_.Limpar();
  // Leaves the query state on exceptions too; otherwise later single lookups would keep stale
  // logs.
  struct Terminar {
    TqbkMappingDatasets& d;
    ~Terminar() {
      d.emConsulta_ = false;
      d.logs_.Limpar();
    }
  } terminar{*this};

  fb::engine::TqbkXPath doc;
  doc.LoadXML(TqbkSOAPItem::ConteudoMensagem(aXml, kCompNfse));
  if (!doc.SelectNodes(kCompNfse)) throw EqbkNFSeMappingDatasetsException("Não foi possível encontrar NFSe na consulta");
  const fb::xml::NodeList notas = doc.GetNodeList();
  const fb::xml::XPath& xp = doc.XPathContext();
  std::string texto = std::string(kDeclaracao) + "<" + GetPrintSection() + "><" + GetRecordSection() + ">";
  for (const fb::xml::Node& nota : notas) {
    auto valor = [&](const char* aPai, const char* aFilho) {
      // The leading "." ties the search to this note. Without it the expression would start at the
      // document root and return the first note's values for every note.
      const fb::xml::Node n = xp.selectFirst(
          fb::formatMessage(".//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]", aPai, aFilho), nota);
      return n ? n.text() : std::string();
    };
    std::string cnpj = valor("IdentificacaoPrestador", "Cnpj");
    if (cnpj.empty()) cnpj = valor("IdentificacaoPrestador", "Cpf");
    const std::string numero = valor("IdentificacaoRps", "Numero"), serie = valor("IdentificacaoRps", "Serie"),
                      tipo = valor("IdentificacaoRps", "Tipo");
    // An NFS-e without its whole RPS identification has no pointer to follow.
    const bool completa = !cnpj.empty() && !numero.empty() && !serie.empty() && !tipo.empty();
    // An incomplete identification gives an empty Rps element rather than none, so the Rps and
    // Nfse elements stay paired.
    const std::string rps = completa ? FindPointerFile(cnpj, numero, serie, tipo) : std::string();
    texto += "<Rps>" + (rps.empty() ? std::string() : ObterElementoRaiz(RemoverNamespaces(rps))) + "</Rps>";
    const fb::xml::Node inf = xp.selectFirst(".//*[local-name()=\"InfNfse\"]", nota);
    texto += "<Nfse>" + (inf ? ElementoSemNamespaces(inf) : std::string()) + "</Nfse>";
  }
  texto += "</" + GetRecordSection() + "></" + GetPrintSection() + ">";
  return fb::engine::NormalizeXml(texto);
}

// Also resets the debug mode and the mapping file name, so both must be set again before the next
// generation. The section and link maps are keyed by raw pointers to datasets and fields, and so
// cannot be kept once those are gone.
void TqbkMappingDatasets::Clear() {
  // Links first: no detail outlives the data source of its master.
  for (const auto& d : dataSets_) d->SetMasterSource(nullptr);
  dataSets_.Clear();
  secoes_.clear();
  detalhes_.clear();
  log_.clear();
  depth_ = 0;
  debugMode_ = false;
  mappingFileName_.clear();
}

TQbkXSDClientDataSet* TqbkMappingDatasets::FindDataSet(const std::string& aNome) const {
  return dataSets_.FindByName(aNome);
}

// Only a final "[]" counts: "/A/B[]" is a list, while "/A/B[]/C" is a single value inside a
// numbered record.
bool TqbkMappingDatasets::IsListPath(const std::string& aPath) { return fb::endsWith(aPath, "[]"); }

}  // namespace fb::nfse
