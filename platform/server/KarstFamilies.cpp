/*
 * Builds log file names from the current time and turns the exceptions of the XML schema
 * validators into returned text, where an empty string means the document passed.
 */
#include "platform/server/KarstFamilies.h"

#include "common/Format.h"
#include "common/Text.h"
#include "platform/server/KarstError.h"

namespace fb::platform {

std::string TqbkNFSeKarstUtils::NomearLog(const std::string& name, const std::string& id) const {
  std::string stamp = fb::formatDateTime("yyyy-mm-dd-hh-nn-ss-z", fb::DateTime::now());
  // With id "12" and name "ped" the file is "<stamp>_12_ped.xml"; without an id,
  // "<stamp>-ped.xml".
  std::string sep = id.empty() ? "-" : "_" + nomeSeguro(id) + "_";
  return stamp + sep + nomeSeguro(name) + ".xml";
}

std::string TqbkNFSeKarstUtils::ValidarXml(const std::string& xml, const std::string& schemasFolder) {
  try {
    ValidarPorSchemaLocation(xml, schemasFolder);
    return {};
  } catch (const EKarstError& e) {
    // Errors already gathered in errosValidacao_ win over the exception's message.
    if (errosValidacao_.empty()) errosValidacao_ = e.what();
    return errosValidacao_;
  }
}

std::string TqbkNFSeKarstUtils::ValidarXmlXsd(const std::string& xml, const std::string& ns, const std::string& xsd) {
  try {
    ValidarPorXsd(xml, ns, xsd);
    return {};
  } catch (const EKarstError& e) {
    if (errosValidacao_.empty()) errosValidacao_ = e.what();
    return errosValidacao_;
  }
}

}  // namespace fb::platform
