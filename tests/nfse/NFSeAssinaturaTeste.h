// What the NFS-e signing tests share: a signature skeleton as "signature_info.xml" gives it, the
// lot-signing commands set up the ABRASF 2.x way, and xmlsec1 on each signature of a message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/TestPki.h"

namespace nfsetest {

inline const std::string kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline const std::string kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// A skeleton with the transforms asked for (without the URI attribute when comUri is false).
inline std::string esqueleto(const std::string& id, const std::string& uri, const std::vector<std::string>& transforms,
                             bool comUri = true) {
  std::string t;
  for (const auto& a : transforms) t += "<Transform Algorithm=\"" + a + "\"/>";
  return "<Signature Id=\"" + id + "\" xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
         "<CanonicalizationMethod Algorithm=\"" + kC14N + "\"/><SignatureMethod "
         "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference" +
         (comUri ? " URI=\"" + uri + "\"" : std::string()) + "><Transforms>" + t +
         "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue/></Reference>"
         "</SignedInfo><SignatureValue/><KeyInfo/></Signature>";
}

// A lot-signing command (TqbkAssinarXML or its proxy form) as the ABRASF 2.x set uses it: the
// declarations signed (kind 3) by their Ids, both transforms.
template <typename Base>
class Assinar2 : public Base {
 public:
  int RetornaTipoNoRps() override { return 3; }
  std::string RetornaXPathIdRps() override { return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id"; }
  void ConfigurarAssinador(fb::nfse::TqbkQuoin* a, fb::nfse::TqbkCustomNFSe* c) override {
    Base::ConfigurarAssinador(a, c);
    a->XPathNoRps = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
    a->ModoAssinatura2 = 3;
  }
};

// xmlsec1 on each signature of the XML in turn (the text written to `arquivo`), trusting only the
// test CA, with the Id attribute (`atributoId`: "Id", or "id" where a provider signs on it) of the
// elements named: what failed, empty when every signature verifies. `quantas` receives the number
// of signatures found.
inline std::string FalhasDeAssinatura(const std::filesystem::path& arquivo, const std::string& xml,
                                      const std::vector<std::string>& elementosId, std::size_t* quantas = nullptr,
                                      const std::string& atributoId = "Id") {
  fb::writeFileAtomic(arquivo, xml);
  static const std::regex assinatura("<([A-Za-z0-9_]+:)?Signature[ >]");
  const auto n = static_cast<std::size_t>(
      std::distance(std::sregex_iterator(xml.begin(), xml.end(), assinatura), std::sregex_iterator()));
  if (quantas) *quantas = n;
  std::string falhas;
  for (std::size_t k = 1; k <= n; ++k) {
    std::vector<std::string> args = {"xmlsec1", "--verify", "--trusted-pem", testpki::sharedPki().caCert().string()};
    for (const auto& e : elementosId) args.insert(args.end(), {"--id-attr:" + atributoId, e});
    args.insert(args.end(), {"--node-xpath", "(//*[local-name()='Signature'])[" + std::to_string(k) + "]", arquivo.string()});
    auto [rc, saida] = runProgram(args);
    if (rc != 0) falhas += "signature " + std::to_string(k) + ": " + saida;
  }
  return falhas;
}

}  // namespace nfsetest
