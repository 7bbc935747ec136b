#include "platform/nfse/NFSeAssinador.h"

#include "common/Text.h"
#include "platform/server/KarstError.h"

namespace fb::platform {

namespace {

void verificarModo(int aModo, const char* aNome) {
  if (aModo < 0 || aModo > 3)
    throw EKarstError(std::string(aNome) + " inválido: " + std::to_string(aModo) + " (use 0, 1, 2 ou 3)",
                      EKarstError::Kind::Assinatura);
}

std::string semDeclaracao(const std::string& aXml) {
  if (!fb::startsWith(aXml, "<?xml")) return aXml;
  const auto fim = aXml.find("?>");
  return fim == std::string::npos ? aXml : aXml.substr(fim + 2);
}

// A literal for XPath: the value between the quotes it does not hold, else concat() of parts.
std::string literal(const std::string& v) {
  if (v.find('\'') == std::string::npos) return "'" + v + "'";
  if (v.find('"') == std::string::npos) return "\"" + v + "\"";
  std::string r = "concat(";
  std::string parte;
  for (char ch : v) {
    if (ch == '\'') {
      r += "'" + parte + "',\"'\",";
      parte.clear();
    } else {
      parte += ch;
    }
  }
  return r + "'" + parte + "')";
}

template <typename F>
void paraCadaElemento(const fb::xml::Node& aNo, F&& f) {
  for (fb::xml::Node n = aNo; n; n = n.nextSibling()) {
    if (n.type() != fb::xml::NodeType::Element) continue;
    f(n);
    paraCadaElemento(n.firstChild(), f);
  }
}

}  // namespace

void TNFSeAssinador::SetModoAssinatura(int v) {
  verificarModo(v, "ModoAssinatura");
  modoAssinatura_ = v;
}

void TNFSeAssinador::SetModoAssinatura2(int v) {
  verificarModo(v, "ModoAssinatura2");
  modoAssinatura2_ = v;
}

CredentialPtr TNFSeAssinador::Credencial() const {
  return resolveCredential(
      {static_cast<int>(TipoCertificado::ckFile), nomeCertificado_, caminhoCertificado_, senhaCertificado_});
}

SignatureOptions TNFSeAssinador::Opcoes(const std::string& aNomeElemento, const std::string& aReferencia) const {
  SignatureOptions o;
  o.idAttribute = fb::trim(idTag_);
  o.referenceId = fb::iequals(aReferencia, "vazio") ? std::string() : aReferencia;
  o.transformMode = modoAssinatura2_;
  const std::vector<std::string> ids =
      o.idAttribute.empty() ? std::vector<std::string>{"Id", "id", "ID"} : std::vector<std::string>{o.idAttribute};

  o.elementName = aNomeElemento;

  switch (modoAssinatura_) {
    case 1: {
      // The signed element itself holds the signature, as its last child.
      std::string alvo = o.elementName.empty() ? "*" : "*[local-name()=" + literal(o.elementName) + "]";
      if (!o.referenceId.empty()) {
        std::string teste;
        for (const auto& a : ids) teste += (teste.empty() ? "" : " or ") + ("@" + a + "=" + literal(o.referenceId));
        o.signatureParentXPath = "//" + alvo + "[" + teste + "]";
      } else if (!o.elementName.empty()) {
        o.signatureParentXPath = "(//" + alvo + ")[1]";
      } else {
        o.signatureParentXPath = "/*";
      }
      o.signatureLastInParent = true;
      break;
    }
    case 2:
      o.signatureParentXPath = "/*";
      o.signatureLastInParent = true;
      break;
    default:
      break;  // 0 and 3: right after the signed element, the layer's own placement
  }
  return o;
}

std::string TNFSeAssinador::NomeNoDocumento(const fb::xml::Document& aDoc) const {
  const std::string nome = fb::trim(nomeElemento_);
  if (nome.empty()) return nome;
  // The name as written when the document has it, else the first name equal to it in another case.
  std::string outro;
  bool exato = false;
  paraCadaElemento(aDoc.root(), [&](const fb::xml::Node& n) {
    if (exato) return;
    const std::string local = n.localName();
    if (local == nome)
      exato = true;
    else if (outro.empty() && fb::iequals(local, nome))
      outro = local;
  });
  return exato || outro.empty() ? nome : outro;
}

std::string TNFSeAssinador::Assinado(const fb::xml::Document& aDoc) const {
  const std::string texto = signedText(aDoc);
  return aDoc.hadDeclaration() ? texto : semDeclaracao(texto);
}

std::string TNFSeAssinador::Assinar(const std::string& aXml, const std::string& aReferencia) {
  return AssinarVarios(aXml, {aReferencia});
}

std::string TNFSeAssinador::AssinarVarios(const std::string& aXml, const std::vector<std::string>& aReferencias) {
  CredentialPtr c = Credencial();
  fb::xml::Document doc = parseForSigning(aXml);
  std::vector<SignatureOptions> opcoes;
  opcoes.reserve(aReferencias.size());
  const std::string nome = NomeNoDocumento(doc);
  for (const auto& r : aReferencias) opcoes.push_back(Opcoes(nome, r));
  signDocumentElements(doc, opcoes, *c);
  return Assinado(doc);
}

std::string TNFSeAssinador::AssinarTexto(const std::string& aTexto) { return signTextRsaSha1Base64(aTexto, *Credencial()); }

}  // namespace fb::platform
