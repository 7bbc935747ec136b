// The outside-server objects as each fiscal family knows them. The NF-e, CT-e and MDF-e servers
// speak SOAP 1.2 and raise on HTTP errors and faults; the NFS-e server speaks SOAP 1.1 with the
// caller's content type and encoding, hands a fault body back as the reply (its callers look for
// "</faultstring>"), names its logs by time stamp and answers validations with an error text.
#pragma once

#include <string>

#include "platform/server/KarstUtils.h"
#include "platform/server/KarstX.h"

namespace fb::platform {

class TqbkNFeKarstX : public TqbkKarstX {
 public:
  TqbkNFeKarstX() : TqbkKarstX(TDialetoSoap::Soap12) {}
};

class TqbkCTeKarstX : public TqbkKarstX {
 public:
  TqbkCTeKarstX() : TqbkKarstX(TDialetoSoap::Soap12) {}
};

class TqbkMDFeKarstX : public TqbkKarstX {
 public:
  TqbkMDFeKarstX() : TqbkKarstX(TDialetoSoap::Soap12) {}
};

class TqbkNFSeKarstX : public TqbkKarstX {
 public:
  TqbkNFSeKarstX() : TqbkKarstX(TDialetoSoap::Soap11) {}
};

// NF-e, CT-e and MDF-e: logs named "<identifier>-<kind>.xml".
class TqbkNFeKarstUtils : public TqbkKarstUtils {};
class TqbkCTeKarstUtils : public TqbkKarstUtils {};
class TqbkMDFeKarstUtils : public TqbkKarstUtils {};

class TqbkNFSeKarstUtils : public TqbkKarstUtils {
 public:
  // "<yyyy-mm-dd-hh-nn-ss-z>" then "_<id>_" (or "-" without an identifier), the name and ".xml".
  std::string NomearLog(const std::string& name, const std::string& id) const override;
  // Validation answering with the error text (empty when valid) instead of raising.
  std::string ValidarXml(const std::string& xml, const std::string& schemasFolder);
  std::string ValidarXmlXsd(const std::string& xml, const std::string& ns, const std::string& xsd);
  std::string UltimoErro() const { return errosValidacao_; }
};

}  // namespace fb::platform
