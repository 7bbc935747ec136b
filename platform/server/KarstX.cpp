/*
 * Carries out certificate lookup, signing, SOAP calls, downloads, e-mail and report printing from
 * the four settings objects, which callers fill beforehand because they are read anew on each
 * call. Certificate settings are first gathered into a specification and then resolved to a
 * credential, from the signer or the HTTP settings depending on the operation. Service calls and
 * downloads share one request builder, so proxy, time-out and TLS rules apply to them alike.
 * Archives pass through the object's scratch folder before they are unpacked. Report calls go to
 * the object's own renderer or to a process-wide one guarded by a mutex.
 */
#include "platform/server/KarstX.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include "common/Digest.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstError.h"
#include "platform/server/Pkcs11Token.h"
#include "platform/server/PlatformSettings.h"
#include "platform/server/SmtpMailer.h"
#include "platform/server/SoapMessage.h"
#include "platform/server/ZipArchive.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

// Only a name or a file counts: a type, password or PIN alone does not make the settings name a
// certificate, and a text of blanks counts as empty.
bool specNamesCertificate(const CertificateSpec& s) {
  return !fb::trim(s.nome).empty() || !fb::trim(s.arquivo).empty();
}

// Carriage returns are dropped first so that CR LF and LF texts split alike; "\r\n A \r\nB" gives
// "A". A text with no filled line gives the empty text.
std::string firstLine(const std::string& text) {
  for (auto& l : fb::split(fb::replaceAll(text, "\r", ""), '\n'))
    if (!fb::trim(l).empty()) return fb::trim(l);
  return {};
}

}  // namespace

TqbkKarstX::TqbkKarstX(TDialetoSoap dialeto) : dialeto_(dialeto) {}

// The values are matched by position, so their order here and in httpSpec must follow the fields
// of CertificateSpec.
CertificateSpec TqbkKarstX::signerSpec() const {
  return {signer_.TipoCertificado, signer_.NomeCertificado, signer_.CaminhoCertificado, signer_.SenhaCertificado,
          signer_.PinCode};
}

CertificateSpec TqbkKarstX::httpSpec() const {
  return {http_.TipoCertificado, http_.NomeCertificado, http_.CaminhoCertificado, http_.SenhaCertificado, http_.PinCode};
}

CertificateSpec TqbkKarstX::configuredSpec(bool httpFirst) const {
  CertificateSpec preferred = httpFirst ? httpSpec() : signerSpec();
  CertificateSpec other = httpFirst ? signerSpec() : httpSpec();
  // The other settings win only when they alone name a certificate. When neither does, the
  // preferred specification is returned as it is, so its type still reaches resolveCredential.
  return !specNamesCertificate(preferred) && specNamesCertificate(other) ? other : preferred;
}

CredentialPtr TqbkKarstX::ObterCredencial() { return resolveCredential(configuredSpec(false)); }

// --- Transport -------------------------------------------------------------------------------

HttpRequest TqbkKarstX::httpRequest(const std::string& url, const std::string& method) const {
  HttpRequest req;
  req.url = fb::trim(url);
  req.method = method;
  req.timeoutMs = http_.TimeOut;
  req.proxy = http_.Proxy;
  req.proxyUser = http_.Usuario;
  req.proxyPassword = http_.Senha;
  req.ignoreInvalidCertificates = http_.IgnoreInvalidCertificates;
  req.requireTls = http_.ConexaoSegura;
  return req;
}

// Builds the request in the object's dialect, sends it, then judges the reply: first by HTTP
// status, then, for SOAP 1.2, by fault and content. Under SOAP 1.1 a reply with an accepted status
// gets no such content check.
std::string TqbkKarstX::ChamarServico(const std::string& url, const std::string& envelope, const std::string& action,
                                      const std::string& resultElement, const std::string& /*ns*/) {
  if (fb::trim(url).empty()) throw EKarstError("Endereço do serviço não informado", EKarstError::Kind::Comunicacao);
  HttpRequest req = httpRequest(url, "POST");
  bool https = fb::istartsWith(req.url, "https://");
  CertificateSpec certSpec = configuredSpec(true);
  // The HTTP settings' certificate is preferred here, the reverse of signing. It is resolved only
  // for HTTPS, so a plain HTTP call does not fail over a certificate it would not present.
  if (https && specNamesCertificate(certSpec)) req.clientCertificate = resolveCredential(certSpec);

  if (dialeto_ == TDialetoSoap::Soap12) {
    std::string ct = "Content-Type: application/soap+xml; charset=utf-8";
    // SOAP 1.2 has no SOAPAction header; the action is an optional parameter of the media type and
    // is left out when empty.
    if (!action.empty()) ct += "; action=\"" + action + "\"";
    req.headers.push_back(ct);
    req.body = envelope;
  } else {
    std::string ct = fb::trim(http_.ContentType).empty() ? "text/xml; charset=utf-8" : fb::trim(http_.ContentType);
    req.headers.push_back("Content-Type: " + ct);
    // Sent even for an empty action, which then goes out as a pair of quotes, since SOAP 1.1 over
    // HTTP requires the header.
    req.headers.push_back("SOAPAction: \"" + action + "\"");
    // Only this dialect re-encodes the envelope by the text encoding setting, so that setting and
    // the content type setting have to agree.
    req.body = encodeRequestText(envelope, http_.CodificacaoTexto);
  }
  HttpResponse resp = httpPerform(req);
  std::string text = decodeReplyText(std::move(resp.body), resp.contentType);  // a large reply is held once
  // Error messages quote this form of the address, not the raw one.
  std::string where = redactUrl(req.url);

  // Statuses from 200 to 399 go on to the content checks below; a fault found outside that range
  // gives the error kind SoapFault instead of Http.
  if (resp.status >= 400 || resp.status < 200) {
    SoapFaultInfo f = findSoapFault(text);
    // SOAP 1.1: a fault is the peer's answer and goes back to the caller; any other error body
    // (an error page of a proxy or of the server) is a failure.
    if (dialeto_ == TDialetoSoap::Soap11 && f.present) return text;
    throw EKarstError("Erro na comunicação com " + where + ": " + httpStatusText(resp) + (f.present && !f.message.empty() ? " - " + f.message : ""),
                      f.present ? EKarstError::Kind::SoapFault : EKarstError::Kind::Http, resp.status);
  }
  if (dialeto_ == TDialetoSoap::Soap12) {
    // A fault raises even when it came with status 200; its code stands in when it has no message.
    SoapFaultInfo f = findSoapFault(text);
    if (f.present)
      throw EKarstError("Falha SOAP retornada por " + where + ": " + (f.message.empty() ? f.code : f.message),
                        EKarstError::Kind::SoapFault, resp.status);
    // Only a reply of the service answers the call: its result element holding an XML document,
    // or, without that element (the callers of some layouts name none the reply has), a SOAP
    // envelope. Anything else that came with a 200 (a proxy's or a server's page, nothing, bytes
    // of no text) is a failure of the communication, never the operation's result.
    const std::string tag = fb::trim(resultElement);
    // Stays empty while the reply is acceptable; each check that refuses it fills in the reason,
    // and a filled reason raises below.
    std::string motivo;
    // A view into text, not a copy, so text must stay unchanged until the offsets have been taken
    // from it.
    std::optional<std::string_view> inner;
    if (!tag.empty()) inner = findElementInner(text, tag);
    if (inner) {
      // Once the result element is found its content alone decides: a well-formed envelope around
      // a result that is not XML is still refused.
      motivo = whyNotXmlResult(*inner);
    } else if (fb::isBlank(text)) {
      motivo = "o servidor respondeu sem conteúdo";
    } else {
      try {
        const std::string raiz = fb::xml::wellFormedRoot(text);
        if (raiz != "Envelope") motivo = "o documento <" + raiz + "> não é um envelope SOAP";
      } catch (const fb::xml::XmlError& e) {
        motivo = "a resposta não é um XML (" + e.reason() + ")";
      }
    }
    if (!motivo.empty())
      throw EKarstError("A resposta de " + where + " não é uma resposta do serviço: " + motivo + " (\"" +
                            replyExcerpt(inner ? *inner : text) + "\")",
                        EKarstError::Kind::Comunicacao, resp.status);
    if (inner) {
      // The result cut out of the reply in place: a large reply is never held twice.
      const std::size_t inicio = static_cast<std::size_t>(inner->data() - text.data()), tamanho = inner->size();
      // The tail goes first because cutting the front would shift the offsets. With "<r>ab</r>"
      // the start is 3 and the size 2: erasing from 5 leaves "<r>ab", and erasing the first 3
      // leaves "ab". From here on the view is no longer valid.
      text.erase(inicio + tamanho);
      text.erase(0, inicio);
    }
    return text;
  }
  // A missing result element is no error in this dialect: the caller gets the whole reply and has
  // to tell the two cases apart.
  if (!fb::trim(resultElement).empty())
    if (auto inner = extractElementInner(text, fb::trim(resultElement))) return *inner;
  return text;
}

void TqbkKarstX::BaixarArquivo(const std::string& url, const std::string& destination) {
  baixarArquivo(url, destination, nullptr);
}

// The pointer passed is set even for a blank text, so a blank expected digest is refused as a
// mismatch and does not turn the check off.
void TqbkKarstX::BaixarArquivo(const std::string& url, const std::string& destination, const std::string& sha256Esperado) {
  baixarArquivo(url, destination, &sha256Esperado);
}

// The archive is written to the scratch folder and must pass the status, digest and zip checks in
// turn; extraction comes last, so a failure in any of these leaves the destination untouched.
void TqbkKarstX::baixarArquivo(const std::string& url, const std::string& destination, const std::string* sha256Esperado) {
  if (fb::trim(destination).empty()) throw EKarstError("Destino do download não informado", EKarstError::Kind::Arquivo);
  std::random_device rd;
  // The random part keeps downloads of the same object from sharing a file name.
  fs::path tmp = scratch_.path() / ("download-" + std::to_string(rd()) + ".zip");
  // Declared before the request so that the temporary file goes on every way out, including a
  // failed transfer. The error code form of remove keeps the destructor from throwing while
  // another exception is under way.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } guard{tmp};
  HttpRequest req = httpRequest(url, "GET");
  req.outputFile = tmp.string();
  HttpResponse resp = httpPerform(req);
  std::string where = redactUrl(req.url);
  if (resp.status >= 400)
    throw EKarstError("Erro ao baixar " + where + ": " + httpStatusText(resp), EKarstError::Kind::Http, resp.status);
  if (sha256Esperado) {
    const std::string recebido = fb::lower(fb::toHex(fb::sha256FileRaw(tmp)));
    if (!fb::iequals(recebido, fb::trim(*sha256Esperado)))
      throw EKarstError("O arquivo baixado de " + where + " não confere com o resumo SHA-256 esperado (esperado " +
                            fb::lower(fb::trim(*sha256Esperado)) + ", recebido " + recebido + ")",
                        EKarstError::Kind::Arquivo);
  }
  // Catches a page or other content delivered with a successful status, which the status check
  // lets through.
  if (!looksLikeZip(tmp)) throw EKarstError("O conteúdo baixado de " + where + " não é um arquivo zip", EKarstError::Kind::Arquivo);
  // A relative destination is taken against the program folder, not the current directory.
  extractZip(tmp, TqbkKarstUtils().ExpandirCaminho(destination), currentZipLimits(), where);
}

std::string TqbkKarstX::BaixarTexto(const std::string& url, std::uint64_t maxBytes) {
  HttpRequest req = httpRequest(url, "GET");
  // The limit is handed to the transport, so it is not applied here to a body already received in
  // full.
  req.maxBodyBytes = maxBytes;
  HttpResponse resp = httpPerform(req);
  if (resp.status >= 400)
    throw EKarstError("Erro ao baixar " + redactUrl(req.url) + ": " + httpStatusText(resp), EKarstError::Kind::Http,
                      resp.status);
  return resp.body;
}

std::string TqbkKarstX::DefinirParametro(const std::string& name, const std::string& value) {
  // Names are stored in lower case and looked up the same way, so "HttpLibs" and "httplibs" are
  // one option; a later value replaces the earlier one.
  parametros_[fb::lower(name)] = value;
  return {};
}

std::string TqbkKarstX::ObterParametro(const std::string& name) const {
  auto it = parametros_.find(fb::lower(name));
  // An option never set and one set to the empty text read back alike.
  return it == parametros_.end() ? std::string() : it->second;
}

// --- Signing ---------------------------------------------------------------------------------

SignatureOptions TqbkKarstX::signatureOptions(const std::string& id) const {
  SignatureOptions o;
  o.elementName = fb::trim(signer_.ElementoAssinar);
  o.idAttribute = fb::trim(signer_.AtributoId);
  // Unlike the element and attribute names, the id is passed on untrimmed.
  o.referenceId = id;
  o.transformMode = signer_.ModoTransformacao;
  o.signatureParentXPath = signer_.XPathAssinatura;
  o.signatureLastInParent = signer_.AssinaturaNoFimDoPai;
  return o;
}

// Takes the signer settings alone: a certificate named only in the HTTP settings is not used here,
// although ObterCredencial would fall back to it.
std::string TqbkKarstX::AssinarXml(const std::string& xml, const std::string& id) {
  CredentialPtr c = resolveCredential(signerSpec());
  return signXml(xml, signatureOptions(id), *c);
}

void TqbkKarstX::AssinarDocumento(fb::xml::Document& doc, const std::string& id) {
  CredentialPtr c = resolveCredential(signerSpec());
  signDocument(doc, signatureOptions(id), *c);
}

std::string TqbkKarstX::AssinarEValidarXml(const std::string& xml, const std::string& id,
                                           const std::function<void(const fb::xml::Document&)>& validar) {
  CredentialPtr c = resolveCredential(signerSpec());
  SignatureOptions o = signatureOptions(id);
  fb::xml::Document doc = parseAndSign(xml, o, *c);
  // Runs on the tree after signing, so the schema sees the signature as well. An exception from it
  // leaves before any text is produced; an empty function skips validation.
  if (validar) validar(doc);
  return signedText(doc);
}

std::vector<SignatureCheck> TqbkKarstX::VerificarAssinatura(const std::string& xml) const {
  std::vector<std::string> ids = {"Id", "id", "ID"};
  // The configured attribute name goes ahead of the usual spellings, which stay in the list as
  // further candidates.
  if (!fb::trim(signer_.AtributoId).empty()) ids.insert(ids.begin(), fb::trim(signer_.AtributoId));
  return verifyXmlSignatures(xml, ids);
}

std::string TqbkKarstX::AssinarQrCode(const std::string& chave) {
  // Goes through ObterCredencial, so unlike AssinarXml it can use the HTTP settings' certificate
  // when the signer settings name none.
  return signTextRsaSha1Base64(fb::trim(chave), *ObterCredencial());
}

// --- Certificates ----------------------------------------------------------------------------

std::vector<std::string> TqbkKarstX::ObterCertificados() const {
  // One copy of the settings serves the whole listing, so the store folder and the token module
  // come from the same state.
  const PlatformSettings settings = currentPlatformSettings();
  std::vector<std::string> names;
  for (const auto& e : CertificateStore(settings.effectiveCertStoreDir()).list())
    if (e.hasPrivateKey) names.push_back(e.name);
  // Then the certificates of the cards and tokens: each name (what selects it), followed by a
  // line of where it is and how long it holds. A module named in the settings that fails says so;
  // OpenSC's, looked at by default, only when it lists something.
  const bool configured = !fb::trim(settings.pkcs11Modulo).empty();
  const fs::path module = configuredPkcs11Module(settings);
  if (module.empty()) return names;
  try {
    // The token filter applies only with a configured module; a module found by default is asked
    // with an empty filter.
    for (const auto& t : listTokenCertificates(module, configured ? fb::trim(settings.pkcs11Token) : std::string())) {
      names.push_back(t.name);
      names.push_back("** " + t.place() + ": " + t.subject + ", válido de " + fb::formatDateTime("dd/mm/yyyy", t.notBefore) +
                      " a " + fb::formatDateTime("dd/mm/yyyy", t.notAfter));
    }
  } catch (const EKarstError& e) {
    // The failure becomes a line of the list so that the store names gathered before it are still
    // returned. Only EKarstError is handled this way.
    if (configured) names.push_back(std::string("ERRO AO LISTAR CARTÕES E TOKENS: ") + e.what());
  }
  return names;
}

fb::DateTime TqbkKarstX::ObterVencimentoCertificado() { return ObterCredencial()->notAfter(); }

void TqbkKarstX::VerificarCertificado() {
  CertificateSpec s = configuredSpec(false);
  // The handler is told before the certificate is resolved, so it hears the name even when the
  // next step raises. A file path takes precedence over the name lines.
  if (onCheckCertificate_) onCheckCertificate_(!fb::trim(s.arquivo).empty() ? fb::trim(s.arquivo) : firstLine(s.nome));
  resolveCredential(s);
}

// The lookup is only a trial and its result is discarded; both settings keep their old name unless
// it succeeds.
bool TqbkKarstX::SelecionarCertificado(const std::string& name) {
  try {
    CertificateSpec s = configuredSpec(false);
    // A token is tried with the type and PIN already configured, so these must be set before the
    // selection.
    if (s.tipo == static_cast<int>(TipoCertificado::ckSmartCard))
      resolveCredential({s.tipo, name, "", "", s.pin});
    else
      CertificateStore(currentPlatformSettings().effectiveCertStoreDir()).find(name);
  } catch (const EKarstError& e) {
    // Only a certificate error means that the name cannot be used; errors of other kinds reach the
    // caller.
    if (e.kind() == EKarstError::Kind::Certificado) return false;
    throw;
  }
  signer_.NomeCertificado = http_.NomeCertificado = name;
  return true;
}

// --- E-mail ----------------------------------------------------------------------------------

void TqbkKarstX::EnviarEmail(const std::string& recipients, const std::string& attachments) {
  SmtpServer srv;
  srv.host = email_.ServidorSmtp;
  srv.port = email_.Porta;
  srv.authenticate = email_.Autenticacao;
  srv.user = email_.Usuario;
  srv.password = email_.Senha;
  srv.timeoutMs = email_.TimeOut;
  // The e-mail settings have no such switch, so the one of the HTTP settings governs the mail
  // server too.
  srv.ignoreInvalidCertificates = http_.IgnoreInvalidCertificates;
  EmailMessage m;
  m.from = email_.EmailRemetente;
  m.to = recipients;
  m.cc = email_.CC;
  m.bcc = email_.CCo;
  m.subject = email_.Assunto;
  m.body = email_.Mensagem;
  m.html = email_.ConteudoHtml;
  // Blank lines are skipped, so a trailing line end adds no empty attachment.
  for (auto& line : fb::split(fb::replaceAll(attachments, "\r", ""), '\n'))
    if (!fb::trim(line).empty()) m.attachments.push_back(fb::trim(line));
  sendEmail(srv, m);
}

// --- Reports ---------------------------------------------------------------------------------

namespace {
std::mutex defaultRendererMutex;
// The local static is built on first use, so a renderer may be installed from another unit's
// static initialisation. Callers hold the mutex while they use the reference.
std::shared_ptr<IReportRenderer>& defaultRendererSlot() {
  static std::shared_ptr<IReportRenderer> r;
  return r;
}
}  // namespace

void TqbkKarstX::SetDefaultReportRenderer(std::shared_ptr<IReportRenderer> r) {
  std::lock_guard lock(defaultRendererMutex);
  // A replaced renderer may be destroyed here with the mutex held, so its destructor must not call
  // back into these two functions.
  defaultRendererSlot() = std::move(r);
}

std::shared_ptr<IReportRenderer> TqbkKarstX::DefaultReportRenderer() {
  std::lock_guard lock(defaultRendererMutex);
  // The caller gets its own shared pointer, which keeps the renderer alive even if another one is
  // installed meanwhile.
  return defaultRendererSlot();
}

std::shared_ptr<IReportRenderer> TqbkKarstX::renderer() {
  std::shared_ptr<IReportRenderer> r = renderer_ ? renderer_ : DefaultReportRenderer();
  if (!r)
    throw EKarstError("A impressão de relatórios ainda não está disponível neste sistema", EKarstError::Kind::NaoSuportado);
  return r;
}

// In these four calls the temporary shared pointer lasts until the statement ends, so the renderer
// outlives its own call.
void TqbkKarstX::ImprimirRelatorio() { renderer()->Imprimir(print_); }
void TqbkKarstX::VisualizarRelatorio() { renderer()->Visualizar(print_); }
void TqbkKarstX::EditarRelatorio() { renderer()->Editar(print_); }
void TqbkKarstX::ExportarRelatorio() { renderer()->Exportar(print_); }

}  // namespace fb::platform
