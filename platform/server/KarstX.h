// The main object of the outside servers: certificates, XML signing, SOAP transport, downloads,
// e-mail and (with the print engine) reports, driven by its four settings objects as the
// components fill them. One implementation; the families' facades (KarstFamilies.h) choose the
// SOAP dialect and the fault policy their callers expect.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "common/Format.h"
#include "platform/server/CertificateStore.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstUtils.h"
#include "platform/server/XmlSigner.h"

namespace fb::report {
class ReportData;
}

namespace fb::platform {

struct TSignerSettings {
  std::string PinCode;
  int TipoCertificado = static_cast<int>(TipoCertificado::ckFile);
  std::string NomeCertificado;       // name lines, as the components keep them
  std::string CaminhoCertificado;    // PKCS#12 file, used instead of the store when set
  std::string SenhaCertificado;
  std::string ArquivoElementosPermitidos;  // kept; the signer needs no list of its own
  // What to sign and how.
  std::string ElementoAssinar;       // local name of the element to sign
  std::string AtributoId = "Id";     // attribute holding the reference id (may be empty)
  int ModoTransformacao = 3;         // 0 none, 1 enveloped, 2 Canonical XML, 3 both
  int Opcao = 0;                     // the further numeric option; no effect here
  std::string XPathAssinatura;       // element under which the signature goes; empty: after the signed element
  bool AssinaturaNoFimDoPai = false; // the signature goes last in that element (CT-e 3.00a, MDF-e 3.00)
};

struct THttpSettings {
  std::string PinCode;
  std::string Proxy, Usuario, Senha;  // proxy and its credentials
  int TipoCertificado = static_cast<int>(TipoCertificado::ckFile);
  std::string NomeCertificado, CaminhoCertificado, SenhaCertificado;
  // Asked for by the components; server verification is switched off only when the settings
  // of the layer allow it as well (PermitirIgnorarCertificadosInvalidos, off by default).
  bool IgnoreInvalidCertificates = false;
  // Only HTTPS addresses are called while this is set.
  bool ConexaoSegura = false;
  int TimeOut = 0;                    // milliseconds; 0: the layer's bounded default
  std::string ContentType;            // SOAP 1.1 calls (NFS-e)
  std::string CodificacaoTexto;       // text encoding of SOAP 1.1 requests (NFS-e)
};

struct TEmailSettings {
  std::string EmailRemetente, ServidorSmtp, Usuario, Senha, Assunto, Mensagem;
  int Porta = 0;
  bool Autenticacao = false;
  std::string CCo, CC;
  int TimeOut = 0;                    // milliseconds; 0: the layer's default
  bool ConteudoHtml = false;
};

struct TPrintSettings {
  int Copias = 1;
  std::string Impressora;             // queue; empty: the default printer
  std::string ArquivoDestino;         // save-as file of an export
  std::string Parametros;             // one "key=value" a line
  std::string Xml;                    // the document's XML (or print data, when DadosImpressao is empty)
  std::string DadosImpressao;         // print data: JSON datasets or the print XML
  // Print data a front built in memory; when set, it is printed instead of DadosImpressao.
  std::shared_ptr<const fb::report::ReportData> Dados;
  std::string Modelo;                 // template file
  std::string ModeloBytes;            // template given as its bytes (linked reports); wins over Modelo
  int FormatoExportacao = 1;          // 2: HTML; any other value: PDF
  std::string Logotipo;               // logo file; empty: none
  // Files the program names for this print (never the document): pictures a layout shows with
  // the image source "file:<name>" and tables it looks values up in with "file:<name>".
  std::vector<std::pair<std::string, std::string>> Arquivos;
  int FrenteVerso = 0;                // 0 one-sided, 1 two-sided on the long edge, 2 on the short edge
  std::string Titulo, Autor;          // document title and author of the file written
};

// A report layout that cannot be used (missing, malformed, unknown element): the print engine's
// layout errors derive from it, so that callers tell them apart from other print failures.
class EModeloRelatorio : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Renders reports; provided by the print engine.
class IReportRenderer {
 public:
  virtual ~IReportRenderer() = default;
  virtual void Imprimir(const TPrintSettings& s) = 0;
  virtual void Visualizar(const TPrintSettings& s) = 0;
  virtual void Editar(const TPrintSettings& s) = 0;
  virtual void Exportar(const TPrintSettings& s) = 0;
};

class TqbkKarstX {
 public:
  enum class TDialetoSoap {
    Soap12,  // SOAP 1.2, action in the content type; HTTP errors and faults raise (NF-e, CT-e, MDF-e)
    Soap11,  // SOAP 1.1, SOAPAction header, the caller's content type and encoding; a fault body
             // is the reply (NFS-e)
  };
  using TOnCheckCertificate = std::function<void(const std::string& certificateName)>;

  explicit TqbkKarstX(TDialetoSoap dialeto = TDialetoSoap::Soap12);
  virtual ~TqbkKarstX() = default;

  TSignerSettings& SignerSettings() { return signer_; }
  THttpSettings& HttpSettings() { return http_; }
  TEmailSettings& EmailSettings() { return email_; }
  TPrintSettings& PrintSettings() { return print_; }
  void SetOnCheckCertificate(TOnCheckCertificate h) { onCheckCertificate_ = std::move(h); }

  // --- Transport --------------------------------------------------------------------------
  // Posts the envelope; returns the raw inner markup of the result element when the reply has
  // it, else the whole reply text (UTF-8).
  virtual std::string ChamarServico(const std::string& url, const std::string& envelope, const std::string& action,
                                    const std::string& resultElement, const std::string& ns);
  // Downloads a zip archive and unpacks it to the destination (a file or a folder).
  void BaixarArquivo(const std::string& url, const std::string& destination);
  // The same, the downloaded archive checked against its expected SHA-256 (hex, any case) before
  // anything is unpacked: an archive that differs is refused (EKarstError, kind Arquivo) and the
  // destination is not touched.
  void BaixarArquivo(const std::string& url, const std::string& destination, const std::string& sha256Esperado);
  // The body of a GET with the HTTP settings, at most `maxBytes` long; an HTTP error status or a
  // longer body raises EKarstError.
  std::string BaixarTexto(const std::string& url, std::uint64_t maxBytes);
  // Named options ("HttpLibs"); kept and read back, no other effect. Returns the empty text.
  std::string DefinirParametro(const std::string& name, const std::string& value);
  std::string ObterParametro(const std::string& name) const;

  // --- Signing ----------------------------------------------------------------------------
  // Signs the element named by the signer settings whose id attribute is `id` (an empty id
  // signs with an empty reference).
  std::string AssinarXml(const std::string& xml, const std::string& id);
  // The same signature made on a parsed document, in place (AssinarXml is this between a parse
  // and a serialisation).
  void AssinarDocumento(fb::xml::Document& doc, const std::string& id);
  // Signs and validates a document on one parse: the text is parsed, signed, handed to `validar`
  // (which raises when the document is not valid, for example through the utility object's
  // ValidarDocumentoPorXsd) and written once. The text is the one AssinarXml gives.
  std::string AssinarEValidarXml(const std::string& xml, const std::string& id,
                                 const std::function<void(const fb::xml::Document&)>& validar);
  // Verification of every signature of a document (for our tests and the local stand-in).
  std::vector<SignatureCheck> VerificarAssinatura(const std::string& xml) const;
  // Base64 RSA-SHA1 signature of an access key (the QR-code "&sign=" value).
  std::string AssinarQrCode(const std::string& chave);

  // --- Certificates -----------------------------------------------------------------------
  // The names of the store's certificates with a private key; then, for every certificate on the
  // cards and tokens of the PKCS#11 module of the settings (else OpenSC's, where installed), its
  // name and a line beginning with "**" that says token, module, subject and validity. A
  // configured module that cannot be read gives a line beginning with "ERRO".
  std::vector<std::string> ObterCertificados() const;
  fb::DateTime ObterVencimentoCertificado();
  // Raises for a certificate that cannot be used (not found, no private key, unreadable, a
  // kind this system does not support; on a token: module, token, PIN). Expiry is not checked here.
  void VerificarCertificado();
  // Puts the certificate of that name in both settings; false when the store (or, of the kind
  // ckSmartCard, the token) has none.
  bool SelecionarCertificado(const std::string& name);
  // The credential the settings name (signer settings first, else HTTP settings).
  CredentialPtr ObterCredencial();

  // --- E-mail -----------------------------------------------------------------------------
  // Sends the e-mail settings' message to the recipients (";"-separated) with the files of
  // `attachments` (one path a line).
  void EnviarEmail(const std::string& recipients, const std::string& attachments);

  // --- Reports ----------------------------------------------------------------------------
  void SetReportRenderer(std::shared_ptr<IReportRenderer> r) { renderer_ = std::move(r); }
  // The renderer of every object that has none of its own; programs install the print engine
  // here once.
  static void SetDefaultReportRenderer(std::shared_ptr<IReportRenderer> r);
  static std::shared_ptr<IReportRenderer> DefaultReportRenderer();
  void ImprimirRelatorio();
  void VisualizarRelatorio();
  void EditarRelatorio();
  void ExportarRelatorio();

  bool DiagnosticMode = false;
  // The kind of document of the component that owns the object ("NFSE" for the municipal one);
  // kept, the layer serves every kind alike.
  std::string TipoDocumento;

 protected:
  // A request carrying the HTTP settings (time-out, proxy, verification, HTTPS requirement).
  HttpRequest httpRequest(const std::string& url, const std::string& method) const;
  CertificateSpec signerSpec() const;
  SignatureOptions signatureOptions(const std::string& id) const;
  CertificateSpec httpSpec() const;
  // The settings object that names a certificate: the preferred one, else the other when only
  // that one names a certificate.
  CertificateSpec configuredSpec(bool httpFirst) const;
  // The object's own renderer, else the process default; raises when there is none.
  std::shared_ptr<IReportRenderer> renderer();
  void baixarArquivo(const std::string& url, const std::string& destination, const std::string* sha256Esperado);

  TDialetoSoap dialeto_;
  TSignerSettings signer_;
  THttpSettings http_;
  TEmailSettings email_;
  TPrintSettings print_;
  TOnCheckCertificate onCheckCertificate_;
  std::map<std::string, std::string> parametros_;
  std::shared_ptr<IReportRenderer> renderer_;
  // Downloads land here before they are unpacked; removed with the object.
  ScratchFolder scratch_{"servidor"};
};

}  // namespace fb::platform
