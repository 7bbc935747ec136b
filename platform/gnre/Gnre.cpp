/*
 * Turns a lot or a query into a SOAP 1.2 call and returns only the payload of the reply.
 * EnviarLote and ConsultarLote differ just in address and service name; both hand over to chamar,
 * which builds the envelope, sends it with the client certificate, raises EKarstError on failures
 * and peels the wrappers off the result. That result then passes through prefixarNamespaceGnre, so
 * callers can rely on one prefix. The addresses are read beforehand by lerEnderecosGnre and given
 * to the constructor.
 */
#include "platform/gnre/Gnre.h"

#include "common/IniFile.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstError.h"
#include "platform/server/PlatformSettings.h"
#include "platform/server/SoapMessage.h"

#include <libxml/tree.h>

namespace fb::platform {

namespace {

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// Works in both directions: with the service name appended it is the request's namespace, and as a
// prefix it marks the reply elements that chamar skips as wrappers.
constexpr const char* kWebService = "http://www.gnre.pe.gov.br/webservice/";

// Walks siblings in the loop and children by recursion, repointing elements only; attributes keep
// their namespace. ns1 must be declared on an ancestor of them all, here the root.
void prefixar(xmlNodePtr no, xmlNsPtr ns1) {
  for (xmlNodePtr n = no; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->ns && n->ns->href && std::string(reinterpret_cast<const char*>(n->ns->href)) == kNamespaceGnre) n->ns = ns1;
    prefixar(n->children, ns1);
  }
}

}  // namespace

EnderecosGnre lerEnderecosGnre(const std::filesystem::path& configuracaoIni) {
  EnderecosGnre e;
  // Without the file the built-in addresses stand; with it, each missing key keeps its own
  // default.
  if (!std::filesystem::exists(configuracaoIni)) return e;
  const IniFile ini(configuracaoIni);
  e.recepcaoProducao = ini.readString("GNRE", "RecepcaoProducao", e.recepcaoProducao);
  e.consultaProducao = ini.readString("GNRE", "ConsultaProducao", e.consultaProducao);
  e.recepcaoHomologacao = ini.readString("GNRE", "RecepcaoHomologacao", e.recepcaoHomologacao);
  e.consultaHomologacao = ini.readString("GNRE", "ConsultaHomologacao", e.consultaHomologacao);
  return e;
}

std::string prefixarNamespaceGnre(const std::string& xml) {
  if (xml.find(kNamespaceGnre) == std::string::npos) return xml;
  fb::xml::Document doc = fb::xml::Document::parse(xml);
  xmlNodePtr raiz = doc.root().get();
  xmlNsPtr ns1 = xmlNewNs(raiz, reinterpret_cast<const xmlChar*>(kNamespaceGnre), reinterpret_cast<const xmlChar*>("ns1"));
  // xmlNewNs gives null when the root already declares the prefix "ns1"; that declaration serves
  // if it is bound to the GNRE namespace.
  if (!ns1) ns1 = xmlSearchNsByHref(raiz->doc, raiz, reinterpret_cast<const xmlChar*>(kNamespaceGnre));
  // If "ns1" stands for another namespace on the root, the text goes back unchanged rather than
  // being rebound.
  if (!ns1 || !ns1->prefix || std::string(reinterpret_cast<const char*>(ns1->prefix)) != "ns1") return xml;
  prefixar(raiz, ns1);
  return doc.root().xml();
}

std::string TGnre::EnviarLote(const std::string& xmlLote, const std::string& certificado, int ambiente) {
  // Only 1 reaches production; 0, 2 or any other value goes to homologation.
  return chamar(ambiente == 1 ? enderecos_.recepcaoProducao : enderecos_.recepcaoHomologacao, "GnreLoteRecepcao", xmlLote,
                certificado);
}

std::string TGnre::ConsultarLote(const std::string& xmlConsulta, const std::string& certificado, int ambiente) {
  return chamar(ambiente == 1 ? enderecos_.consultaProducao : enderecos_.consultaHomologacao, "GnreResultadoLote",
                xmlConsulta, certificado);
}

std::string TGnre::chamar(const std::string& url, const std::string& servico, const std::string& conteudo,
                          const std::string& certificado) {
  if (fb::trim(certificado).empty()) throw EKarstError("Certificado da GNRE não informado (CERTIFICADO_GNRE)");
  // The lot goes into the message as XML, without its declaration.
  std::string lote = fb::trim(conteudo);
  // An XML declaration is allowed only at the very start of a document, so one left inside the
  // envelope would make it malformed.
  if (fb::startsWith(lote, "<?xml")) lote = fb::trim(lote.substr(lote.find("?>") + 2));
  const std::string ns = std::string(kWebService) + servico;
  const std::string envelope = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"" +
                               std::string(kSoap12) + "\"><soap12:Header><gnreCabecMsg xmlns=\"" + ns +
                               "\"><versaoDados>2.00</versaoDados></gnreCabecMsg></soap12:Header><soap12:Body>"
                               "<gnreDadosMsg xmlns=\"" + ns + "\">" + lote +
                               "</gnreDadosMsg></soap12:Body></soap12:Envelope>";
  CertificateSpec credencial;
  credencial.tipo = tipoCertificado;
  credencial.nome = certificado;
  HttpRequest pedido;
  pedido.url = url;
  pedido.body = envelope;
  // SOAP 1.2 carries the action as a parameter of the content type, not in a SOAPAction header;
  // for a lot it ends in "GnreLoteRecepcao/processar".
  pedido.headers = {"Content-Type: application/soap+xml; charset=utf-8; action=\"" + ns + "/processar\""};
  pedido.clientCertificate = resolveCredential(credencial);
  pedido.timeoutMs = timeoutMs;
  pedido.requireTls = true;
  const HttpResponse r = httpPerform(pedido);
  const std::string corpo = decodeReplyText(r.body, r.contentType);
  // Looked for before the HTTP status, because faults usually arrive with an error status and the
  // generic HTTP message would hide the service's own.
  const SoapFaultInfo falha = findSoapFault(corpo);
  if (falha.present) throw EKarstError("Falha SOAP do serviço GNRE: " + falha.message, EKarstError::Kind::Geral, r.status);
  if (r.status < 200 || r.status >= 300)
    throw EKarstError("Serviço GNRE respondeu HTTP " + std::to_string(r.status) + " " + r.reason, EKarstError::Kind::Geral,
                      r.status);
  // The result: the first element inside the Body that is not a web-service wrapper.
  fb::xml::Document doc = fb::xml::Document::parse(corpo);
  fb::xml::Node n = doc.root();
  if (n.localName() == "Envelope") {
    fb::xml::Node body = n.childElement("Body");
    auto filhos = body ? body.childElements() : std::vector<fb::xml::Node>{};
    n = filhos.empty() ? fb::xml::Node() : filhos.front();
  }
  // Stops at the first element outside the wrappers' namespaces; a wrapper without child elements
  // leaves n null, which raises the error below, as does a missing or empty Body.
  while (n && fb::startsWith(n.namespaceUri(), kWebService)) {
    auto filhos = n.childElements();
    n = filhos.empty() ? fb::xml::Node() : filhos.front();
  }
  if (!n) throw EKarstError("Resposta do serviço GNRE sem resultado");
  return prefixarNamespaceGnre(n.xml());
}

}  // namespace fb::platform
