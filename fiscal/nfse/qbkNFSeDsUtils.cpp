/*
 * Adjusts the engine's fields at two moments. While datasets are being created, the sizes are
 * raised and each value field receives its GeraTagVazia flag from the mapping file; later, before
 * each record is read, DoBeforeReadRecord combines that flag with the field's text to decide
 * whether the field is written.
 */
#include "fiscal/nfse/qbkNFSeDsUtils.h"

#include <filesystem>
#include <utility>

#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeException.h"

namespace fb::nfse {

using namespace fb::engine;

namespace {

// Field name and size; a later line wins over an earlier one for the same field.
constexpr std::pair<const char*, int> kTamanhos[] = {
    {"Discriminacao", 4000},         {"DiscrSrv", 4000},
    {"DescricaoRPS", 1500},          {"DescricaoObservacao", 1000},
    {"dsDiscriminacaoServico", 1500}, {"DiscriminacaoDetalhada", 1000},
    {"DiscriminacaoServico", 2500},  {"obs", 1500},
    {"descservico_txt", 2000},       {"OutrasInformacoes", 1000},
    {"OBSERVACAO", 1000},            {"Correcao", 1000},
    {"OBSSERVICO", 1000},            {"descricao", 2500},
    {"descricaoNF", 1400},           {"dadosAdicionais", 600},
    {"InformacoesAdicionais", 2300}, {"descricaoServico", 1000},
    {"descritivo", 1000},            {"tsObs", 500},
};

// The value fields of a record: neither handle nor link, and fields of the engine.
bool campoDeValor(TField* f) { return !IsHandleOrLinkField(f) && XsdField(f) != nullptr; }

}  // namespace

void TqbkNFSeUtil::AjustarCampoDiscriminacao(TQbkXSDClientDataSet* aDataSet) {
  if (!aDataSet) return;
  for (const auto& [nome, tamanho] : kTamanhos)
    if (TField* f = aDataSet->FindField(nome)) f->SetSize(tamanho);
}

// The XPath is tried only when the name has no line. The value is what follows the first "=",
// trimmed: "Cnpj= TRUE " gives true, while "Cnpj=" has an empty value and raises the exception.
bool TqbkNFSeUtil::ValidarObrigatoriedade(const TqbkXsdStringList& aSecao, TField* aCampo) {
  int i = aSecao.IndexOfName(aCampo->FieldName());
  if (i < 0) {
    IqbkXSDField* x = XsdField(aCampo);
    if (x && !x->GetXPath().empty()) i = aSecao.IndexOfName(x->GetXPath().front());
  }
  if (i < 0) return false;
  const std::string& linha = aSecao.Lines[static_cast<std::size_t>(i)];
  const std::string valor = fb::trim(linha.substr(linha.find('=') + 1));
  if (fb::iequals(valor, "true") || valor == "1") return true;
  if (fb::iequals(valor, "false") || valor == "0") return false;
  throw EqbkNFSeDatasetException("Obrigatoriedade inválida para o campo " + aCampo->FieldName());
}

// Once the section exists, a field it does not list is set to false, replacing the flag it had.
void TqbkNFSeUtil::AplicarObrigatoriedade(TqbkXSDDataset& aMotor) {
  if (aMotor.GetMappingFileName().empty()) return;
  const fb::IniFile ini{std::filesystem::path(aMotor.GetMappingFileName())};
  if (!ini.sectionExists("OBRIGATORIEDADE")) return;
  TqbkXsdStringList secao;
  for (const auto& [nome, valor] : ini.sectionValues("OBRIGATORIEDADE")) secao.Lines.push_back(nome + "=" + valor);
  for (const auto& ds : aMotor.GetDataSets())
    for (const auto& f : ds->FieldList())
      if (campoDeValor(f.get())) XsdField(f.get())->SetGeraTagVazia(ValidarObrigatoriedade(secao, f.get()));
}

void TqbkNFSeUtil::DoBeforeReadRecord(TQbkXSDClientDataSet* aDataSet) {
  for (const auto& f : aDataSet->FieldList()) {
    if (!campoDeValor(f.get())) continue;
    IqbkXSDField* x = XsdField(f.get());
    const std::string texto = f->Text();
    if (fb::iequals(fb::trim(texto), "NULL")) {
      aDataSet->Edit();
      f->SetAsString("");
      aDataSet->Post();
      // The continue skips the rule below, so "NULL" leaves the field out even when GeraTagVazia
      // is set.
      x->SetGenerateFieldInXML(false);
      continue;
    }
    // The choice is stored on the field, which serves all records, so it is set both ways each
    // time; otherwise a "NULL" in one record would also hide the next one's value. The text is not
    // trimmed here: a lone space counts as filled.
    x->SetGenerateFieldInXML(!texto.empty() || x->GetGeraTagVazia());
  }
}

}  // namespace fb::nfse
