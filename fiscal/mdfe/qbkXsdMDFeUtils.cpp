/*
 * Supplies what the MDF-e adds to the shared XSD engine: a string field that can carry a list of
 * allowed values, and the engine profile. makeProfile fills the profile, whose StringField factory
 * makes TqbkXSDMDFeStringField objects, and MDFeXsdProfile hands it out.
 */
#include "fiscal/mdfe/qbkXsdMDFeUtils.h"

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"

#include <algorithm>

namespace fb::mdfe {

std::string TMDFeXmlField::GetEnum() const {
  std::string out;
  for (const auto& v : enum_) out += v + "\r\n";
  return out;
}

void TMDFeXmlField::SetEnum(const std::string& commaText) {
  // Items are only ever appended, so an empty text adds nothing and clears nothing.
  if (commaText.empty()) return;
  for (auto& item : fb::engine::SplitDelimitedText(commaText, ',', false)) enum_.push_back(std::move(item));
}

void TMDFeXmlField::Validar() {
  const std::string text = Text();
  // Without a list there is no restriction, and an empty value passes even with one.
  if (enum_.empty() || text.empty()) return;
  if (std::any_of(enum_.begin(), enum_.end(), [&](const std::string& v) { return fb::iequals(v, text); })) return;
  throw EqbkMDFeDataSetException(fb::formatMessage("Conteúdo %s é inválido para o campo %s [%s].\r\nDica: %s", text,
                                                   FieldName(), DisplayLabel(), dica_));
}

namespace {

fb::engine::TqbkXsdProfile makeProfile() {
  fb::engine::TqbkXsdProfile p;
  p.HandleFieldName = "XSDDS_ID";
  p.MasterHandlePrefix = "XSDDS_ID_";
  p.HandleNameLimit = 0;
  p.NumberHandleNames = false;
  p.TagOnlyFields = false;
  p.ReferencesInPlace = true;
  p.XPathSearchSkipsHandles = true;
  p.StringField = [](int size) -> std::unique_ptr<fb::engine::TField> {
    return std::make_unique<TqbkXSDMDFeStringField>(size);
  };
  p.ReadSingleChildLeaves = true;
  p.WriteVisibleTextOnly = false;
  p.WriteQuoteEntities = true;
  p.FinishXml = [](const std::string& text) { return DesfazerEscapeDuplo(text); };
  p.ConfigIgnoreUnknownElements = false;
  p.PathsMustExist = false;
  p.Tx2FileOrText = false;
  p.Tx2FileNotFound = "Arquivo %s não encontrado";
  p.MappingSectionSize = 150;
  p.MappingNameSize = 500;
  p.MappingValueSize = 512;
  p.HandlerStringFieldsOnly = true;
  return p;
}

}  // namespace

// The profile is built on the first call; every later call returns a reference to that same
// object, which lives until the program ends.
const fb::engine::TqbkXsdProfile& MDFeXsdProfile() {
  static const fb::engine::TqbkXsdProfile profile = makeProfile();
  return profile;
}

}  // namespace fb::mdfe
