// What the NFS-e signing tests share: a signature skeleton as "signature_info.xml" gives it, and
// the lot-signing commands set up the ABRASF 2.x way.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAssinadorNFSeX.h"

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

}  // namespace nfsetest
