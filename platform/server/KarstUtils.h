// The utility object of the outside servers: log files, file and XML text operations, XPath,
// schema validation, accents, check digits, PIN codec, compression. One implementation serves
// every family; the families' facades (KarstFamilies.h) change only what their contracts do
// differently (log names, validation answers).
#pragma once

#include "common/xml/XmlDocument.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fb::xml {
class Document;
class Schema;
}

namespace fb::platform {

struct THttpSettings;

// A uniquely named folder (0700) under the temporary folder ObterPastaSistema(1), made on first
// use and removed with its content when the object is destroyed: the scratch space of one
// component.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string prefix = "pasta") : prefix_(std::move(prefix)) {}
  // The folder made under `parent` (created when missing) instead.
  ScratchFolder(std::string prefix, std::filesystem::path parent)
      : prefix_(std::move(prefix)), parent_(std::move(parent)) {}
  ~ScratchFolder();
  // A copy makes its own folder when it needs one; a move takes the folder along.
  ScratchFolder(const ScratchFolder& other) : prefix_(other.prefix_), parent_(other.parent_) {}
  ScratchFolder& operator=(const ScratchFolder& other) {
    prefix_ = other.prefix_;
    parent_ = other.parent_;
    return *this;
  }
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  // The folder (made now when it does not exist yet).
  const std::filesystem::path& path();

 private:
  std::string prefix_;
  std::filesystem::path parent_;
  std::filesystem::path path_;
};

class TqbkKarstUtils {
 public:
  // Fired after each log file is written: kind, identifier, full path.
  using TOnLog = std::function<void(const std::string& kind, const std::string& id, const std::string& file)>;
  // Fired by every SalvarLog call with what was to be logged: kind, content, the path written
  // (empty while saving logs is off) and identifier (the CT-e component relays it).
  using TOnLogContent = std::function<void(const std::string& kind, const std::string& content,
                                           const std::string& file, const std::string& id)>;

  TqbkKarstUtils() = default;
  virtual ~TqbkKarstUtils() = default;

  // --- Logs -------------------------------------------------------------------------------
  void SetOnLog(TOnLog handler) { onLog_ = std::move(handler); }
  void SetOnLogContent(TOnLogContent handler) { onLogContent_ = std::move(handler); }
  void DefinirSalvarLogs(bool value) { salvarLogs_ = value; }
  bool SalvarLogs() const { return salvarLogs_; }
  // "<identifier>-<kind>.xml" (the names the NF-e, CT-e and MDF-e readers rely on).
  virtual std::string NomearLog(const std::string& kind, const std::string& id) const;
  // Writes the content as one whole document (an existing file of that name is replaced, never
  // added to) into the folder, created with its parents; the name defaults to NomearLog. Does
  // nothing while saving logs is off. Fires the log event after a write, and the log-content
  // event in every case. Returns the path written (empty when nothing was written). A file that
  // cannot be written raises EKarstError (Arquivo) over the write's fb::FileWriteError, nested.
  std::string SalvarLog(const std::string& content, const std::string& kind, const std::string& folder,
                        const std::string& name, const std::string& id);

  // --- Files ------------------------------------------------------------------------------
  // The file as UTF-8 text (a Windows-1252 file is converted).
  std::string LerArquivo(const std::string& file) const;
  // Replaces the file with the text (UTF-8), atomically. A new file gets `mode`; an existing one
  // keeps its permission bits. A failure raises EKarstError (Arquivo) over the write's
  // fb::FileWriteError, nested.
  void GravarArquivo(const std::string& text, const std::string& file,
                     std::filesystem::perms mode = std::filesystem::perms(0644)) const;
  void GravarXml(const std::string& text, const std::string& file) const;
  // Adds the text and a line end (CR LF) at the end of the file (created when missing).
  void AcrescentarArquivo(const std::string& text, const std::string& file) const;

  // --- XML texts --------------------------------------------------------------------------
  // A file's text when the argument names an existing file, else the argument; a byte-order
  // mark is dropped.
  std::string LerXml(const std::string& fileOrXml) const;
  // The same, a text that starts as XML read where it stands instead of copied (a reply may be
  // large); a file's text is kept in `lido`.
  std::string_view LerXml(std::string_view fileOrXml, std::string& lido) const;
  // The text to embed in a request: byte-order mark and XML declaration dropped, outer blanks
  // trimmed; line breaks and tabs between tags are removed only from text that holds no
  // signature, so a signed text is never changed.
  std::string PrepararXml(const std::string& xml) const;
  bool XmlValido(const std::string& text) const;
  std::string ObterNamespaceRaiz(const std::string& xml) const;
  // Character references and the five entities turned into characters.
  std::string DecodificarXml(const std::string& text) const;
  // Called around the print readers; they leave the text as it is.
  void IniciarXml(const std::string&) const {}
  void FinalizarXml(const std::string&) const {}

  // Every character of `characters` found in the text is replaced by its letter without accent
  // ("á" -> "a", "Ç" -> "C", "º" -> "o", "ª" -> "a"); characters without such a letter are
  // removed.
  std::string RemoverAcentos(const std::string& text, const std::string& characters) const;
  // The same for every accented Latin letter.
  std::string RemoverAcentosPadrao(const std::string& text) const;

  // Text of the element with that local name, the occurrence-th from 0 (within elements named
  // `parent` when given); empty when there is none. Throws for a text that is not XML.
  std::string LerTag(const std::string& element, const std::string& xml, int occurrence = 0,
                     const std::string& parent = {}) const;
  // XPath over the XML with the prefixes of the declaration list bound. With valor the first
  // node's text, else its XML: an element carries the declarations in scope that it and its
  // content use (so it reads alone), and no others (a signed element taken out of an envelope
  // must not gather the envelope's declarations, or its canonical form would change).
  bool ConsultarXPath(const std::string& xml, const std::string& xpath, bool valor, const std::string& namespaces,
                      std::string& result) const;
  bool ListarXPath(const std::string& xml, const std::string& xpath, bool valor, const std::string& namespaces,
                   std::vector<std::string>& result) const;
  // The same lookup on a text parsed once for several of them (LerDocumento).
  static bool ConsultarXPath(const fb::xml::Document& doc, const std::string& xpath, bool valor,
                             const std::string& namespaces, std::string& result);
  // The text parsed as every operation here parses it; EKarstError (Validacao) "XML inválido: ..."
  // with the parser's reason and line for a text that does not parse.
  static fb::xml::Document LerDocumento(std::string_view xml, const fb::xml::ParseOptions& options = {});
  // The trimmed text of the only child element of `no` of this local name, whatever its prefix
  // (a comment is no text, a CDATA section is); empty when it has none or more than one: a field
  // written twice cannot be told for the element's own.
  static std::string CampoUnico(fb::xml::Node no, const std::string& nome);
  // The only child element of `no` of this local name; null when it has none or more than one.
  static fb::xml::Node FilhoUnico(fb::xml::Node no, const std::string& nome);
  // Of a text parsed by LerDocumento, the answer it gives to a request whose own element (its
  // "infEvento", "infCanc") is `pedido`: the element `info` of an element `resposta` ("retEvento",
  // "retCancNFe"), wherever that stands, whose own field `campoChave` ("chNFe") is the request's,
  // elements named by their local name. When more than one is, those whose own tpEvento and
  // nSeqEvento also are the request's (those it gives). Null when none is, or still more than one
  // (`quantas`, when given, says how many were left).
  static fb::xml::Node RespostaAoPedido(const fb::xml::Document& retorno, fb::xml::Node pedido,
                                        const std::string& resposta, const std::string& info,
                                        const std::string& campoChave, std::size_t* quantas = nullptr);
  // Value of the first attribute of the element written in the text.
  std::string ObterPrimeiroAtributo(const std::string& elementXml, const std::string& namespaces = {}, int = 0) const;

  // Validation. The schema files named by the document's xsi:schemaLocation (or
  // noNamespaceSchemaLocation) are taken from the schemas folder only. Both throw EKarstError
  // (kind Validacao) with the first error; ObterErrosValidacao gives every error line.
  virtual void ValidarPorSchemaLocation(const std::string& xml, const std::string& schemasFolder);
  virtual void ValidarPorXsd(const std::string& xml, const std::string& ns, const std::string& xsd);
  // The same two on a parsed document (the text forms parse, then call these).
  void ValidarDocumentoPorSchemaLocation(const fb::xml::Document& doc, const std::string& schemasFolder);
  void ValidarDocumentoPorXsd(const fb::xml::Document& doc, const std::string& ns, const std::string& xsd);
  // For a caller that validates many documents against one file: the compiled schema, which it
  // holds instead of having the file looked up for each document (throwing as
  // ValidarDocumentoPorXsd does when the file is missing or does not compile), and the validation
  // of a parsed document against it. A held schema does not see its file change.
  std::shared_ptr<const fb::xml::Schema> EsquemaXsd(const std::string& xsd);
  void ValidarDocumentoPorEsquema(const fb::xml::Document& doc, const fb::xml::Schema& schema);
  std::string ObterErrosValidacao() const { return errosValidacao_; }

  // --- Small routines ---------------------------------------------------------------------
  std::string PreencherZeros(const std::string& text, int width) const;
  // Absolute path: "\" accepted, a relative path taken against the program folder; a
  // trailing separator is kept.
  std::string ExpandirCaminho(const std::string& path) const;
  // 1: the temporary folder, "<home>/temp/" (readable by the robot's user only, created when
  // missing). Components do not work in it directly: each makes its own ScratchFolder there.
  std::string ObterPastaSistema(int which) const;
  std::string CodificarPin(const std::string& pin) const;
  std::string DecodificarPin(const std::string& stored) const;
  std::vector<std::string> DividirTexto(const std::string& text, const std::string& separator) const;
  std::string ResumoSha1Base64(const std::string& text) const;
  // GZip of the text (bytes), Base64 of bytes, and both.
  std::string Compactar(const std::string& text) const;
  std::string CodificarBase64(const std::string& bytes) const;
  std::string CompactarBase64(const std::string& text) const;
  bool ValidarCPF(const std::string& text) const;
  bool ValidarCNPJ(const std::string& text) const;

  // --- What the CT-e and MDF-e components use besides -------------------------------------
  // Value of the "key=value" line of a parameter text (key compared without regard to case).
  std::string ObterValorParametro(const std::string& parameters, const std::string& key) const;
  // A text of that many zeros (the filler of a foreign issuer's CNPJ, which must stay all digits).
  std::string PreencherTexto(int length) const;
  // The path in canonical absolute form; a folder ends with a separator.
  std::string NormalizarCaminho(const std::string& path) const;
  // The folder for settings files: the robot's home, with a trailing separator.
  std::string ObterPastaConfiguracao() const;
  // Normalisation of a document text before it is signed: PrepararXml, then the characters that
  // XML 1.0 does not allow removed. Nothing is escaped, so no entity is ever doubled.
  std::string NormalizarTexto(const std::string& xml) const;
  // First clean-up pass: line breaks and tabs between tags removed (unsigned text only).
  std::string LimparXml(const std::string& xml) const;
  // Second clean-up pass: byte-order mark dropped and outer blanks trimmed.
  std::string LimparXmlFinal(const std::string& xml) const;
  // The tidy routine: option 0 is PrepararXml; any other option keeps the declaration and only
  // trims.
  std::string ArrumarXml(const std::string& xml, int option) const;
  bool SomenteNumeros(const std::string& text) const;
  // "-HH:MM" or "+HH:MM".
  bool ValidarFusoHorario(const std::string& text) const;
  // Send-log markers of the NF-e, CT-e and MDF-e components: a file named by a receipt (15
  // digits) or an access key (44 digits) holding "env-lot=<file name of the send log>". Only such
  // numbers name a marker; what a marker names is a file name alone (no folder), empty when it has
  // no such line.
  static bool NumeroNomeiaMarcador(const std::string& numero);
  std::string LerMarcadorEnvio(const std::string& arquivo) const;
  // Writes the marker of the number in the folder (made when missing) naming the send log by its
  // file name; false, and nothing written, for a number that names no marker.
  bool GravarMarcadorEnvio(const std::string& pasta, const std::string& numero, const std::string& logEnvio) const;
  // The sent XML's DigestValue equals the reply's digVal.
  bool CompararDigestValue(std::string_view sentXml, std::string_view replyXml) const;

  // --- What the NFS-e component uses besides ----------------------------------------------
  std::string ResolverCaminho(const std::string& path) const { return ExpandirCaminho(path); }
  // The folder where the component keeps its files: the robot's home.
  std::string ObterPastaTrabalho() const { return ObterPastaConfiguracao(); }
  // Downloads the address into the file whatever the HTTP status (an error page is written
  // too); returns the status. Transport failures throw.
  int Baixar(const std::string& url, const std::string& file) const;
  // The same through the proxy, time-out and HTTPS requirement of the HTTP settings; the
  // server's certificate is always verified.
  int Baixar(const std::string& url, const std::string& file, const THttpSettings& http) const;
  // Accent removal (with the flag) and the removal of characters XML 1.0 does not allow.
  std::string TratarCaracteres(const std::string& text, bool removerAcentos) const;

  // A kind or identifier made safe for a file name: "/", "\", ":" and control characters become
  // "_", and ".." becomes "__".
  static std::string nomeSeguro(std::string part);

 protected:
  std::string errosValidacao_;

 private:
  TOnLog onLog_;
  TOnLogContent onLogContent_;
  bool salvarLogs_ = true;
};

}  // namespace fb::platform
