// Routines every CT-e class shares: the access key and its check digit, the 36-digit FS-DA
// contingency data code, the names of manual versions and operation modes, accent stripping and
// XML escaping, tag reading by plain text search, an xsd:dateTime reader, path helpers and a
// bounded wait on a locked file; the CT-e enumerations, two small text classes, and the XML
// wrapper and schema validator under their CT-e names.
//
// Every check raises a class of qbkCTeException.h with an empty log folder (the line goes to the
// program folder). The program folder is the outside-server settings' one, read when used. Paths
// may be written with "\"; a path without a leading "/" is relative; folders come back with a
// final "/"; existing entries are found without regard to letter case.
#pragma once

#include "common/Format.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/ClientDataSet.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::platform {
class TqbkCTeKarstUtils;
}

namespace fb::cte {

// ---- enumerations and event types ------------------------------------------------------------

enum TVersaoManualCTe { vm100, vm103, vm104, vm200, vm200a, vm300, vm300a };
// The CT-e's own operation modes (the NF-e has another enumeration of that name).
enum TModoOperacao { moNormal, moFSDA, moSVC, moEPEC };

// (aFileName, aXML): the file written and its content.
using TOnGenerateXMLTomadorServico = std::function<void(const std::string& aFileName, const std::string& aXML)>;
using TOnXmlcanDestinatarioEvent = std::function<void(const std::string& aFileName, const std::string& aXML)>;
using TOnXmlEveDestinatarioEvent = std::function<void(const std::string& aFileName, const std::string& aXML)>;

// ---- constant tables ---------------------------------------------------------------------------

// Texts of vm103..vm300a (vm100 has none).
inline constexpr std::array<const char*, 6> kVersoesManual = {"1.03", "1.04", "2.00", "2.00a", "3.00", "3.00a"};
inline constexpr std::array<const char*, 4> kNomesModoOperacao = {"NORMAL", "SVC", "FSDA", "EPEC"};
// Modal codes 1..6.
inline constexpr std::array<const char*, 6> kModais = {"rodo", "aereo", "aquav", "ferrov", "duto", "multimodal"};
// "UF=code" of the 27 states.
inline constexpr std::array<const char*, 27> kCodigosUF = {
    "AC=12", "AL=27", "AP=16", "AM=13", "BA=29", "CE=23", "DF=53", "ES=32", "GO=52", "MA=21", "MT=51", "MS=50", "MG=31", "PA=15",
    "PB=25", "PR=41", "PE=26", "PI=22", "RJ=33", "RN=24", "RS=43", "RO=11", "RR=14", "SC=42", "SP=35", "SE=28", "TO=17"};
// The 50 accented letters and their replacements, position by position.
inline constexpr const char* kLetrasAcentuadas = "áéíóúàèìòùâêîôûäëïöüãõñçÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÃÕÑÇºª";
inline constexpr const char* kLetrasSemAcento = "aeiouaeiouaeiouaeiouaoncAEIOUAEIOUAEIOUAEIOUAONCoa";

// How long LerArquivoLiberado waits for a locked file by default, in milliseconds.
inline constexpr int kEsperaArquivoBloqueadoMs = 30000;

// ---- text classes ------------------------------------------------------------------------------

// A text made of lines, each ended by a carriage return.
class TqbkStringStream {
 public:
  // Appends the line and a CR.
  void Add(const std::string& linha);
  int Count() const { return count_; }
  // Line i from 0: the text between the i-th and the (i+1)-th CR; empty when out of range.
  std::string Line(int i) const;
  // Replaces the text with the file's bytes and counts its CRs. Raises EqbkCTeException with
  // the reason when the file cannot be read.
  void LoadFromFile(const std::string& arquivo);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  int count_ = 0;
};

// A text cut at a delimiter (";" by default) into parts counted from 1.
class TqbkStringParse {
 public:
  explicit TqbkStringParse(std::string delimitador = ";") : delimitador_(std::move(delimitador)) {}
  // Stores the text, with the delimiter appended when it does not end with it.
  void SetText(const std::string& texto);
  const std::string& Text() const { return text_; }
  const std::string& Delimitador() const { return delimitador_; }
  void SetDelimitador(const std::string& d) { delimitador_ = d; }
  // Delimiter occurrences in the text.
  int Count() const;
  // The n-th part, from 1; empty when there is none.
  std::string Item(int n) const;

 private:
  std::string delimitador_;
  std::string text_;
};

// ---- XML wrapper -------------------------------------------------------------------------------

// The engine's document and XPath classes: external entities, DTD loading and network access off.
using TqbkCustomXML = fb::engine::TqbkCustomXML;
using TqbkXPath = fb::engine::TqbkXPath;

// The engine's validator; a schema folder that does not exist raises
// EqbkCTeSchemaNotFoundException "Invalid Schema Folder %s. Directory doesn´t exist.".
class TqbkSchemaValidator : public fb::engine::TqbkSchemaValidator {
 public:
  using fb::engine::TqbkSchemaValidator::TqbkSchemaValidator;
  void SetSchemaFolder(std::string_view folder) override;
};

// ---- utility routines --------------------------------------------------------------------------

class TqbkCTEUtils {
 public:
  TqbkCTEUtils() = delete;

  // Keys and codes.
  static std::string CalcularChave(const std::string& cUF, const std::string& dataEmissao, const std::string& CNPJ,
                                   const std::string& modelo, const std::string& serie, const std::string& nCT,
                                   const std::string& tpEmis, const std::string& cCT);
  static std::string CalcularChaveV1(const std::string& cUF, const std::string& dataEmissao, const std::string& CNPJ,
                                     const std::string& modelo, const std::string& serie, const std::string& nCT,
                                     const std::string& cCT);
  // The 36-digit code; a CNPJ or value longer than 14 digits is refused.
  static std::string CalcularCodigoContingencia(const std::string& cUF, const std::string& tpEmis,
                                                const std::string& CNPJ, const std::string& valor,
                                                const std::string& ICMSp, const std::string& ICMSs,
                                                const std::string& dia);
  static std::string Modulo11(const std::string& digitos, int pesoMaximo, bool resto);
  static bool SomenteDigitos(std::string_view texto);

  // Names.
  static std::string VersaoToStr(TVersaoManualCTe versao);
  static TVersaoManualCTe StrToVersao(const std::string& texto);
  static std::string ModoOperacaoToStr(TModoOperacao modo);
  static std::string SufixoXmlEvento(int tipo);

  // Text and XML.
  static std::string RemoverAcentos(std::string_view texto);
  static std::string EscaparXml(std::string_view texto);
  static std::string DesescaparXml(std::string_view texto);
  static std::string CorrigirEscapeDuplo(std::string_view texto);
  static std::string ExtrairXmlEscapado(std::string& texto);
  static std::string ObterValorTag(std::string_view tag, std::string_view xml);
  static std::string ObterConteudoTag(std::string_view tag, std::string_view xml);
  static std::string ObterValorSubTag(std::string_view externa, std::string_view interna, std::string_view xml);
  static std::string ObterElemento(std::string_view tag, std::string_view xml);
  static std::string ObterChaveDoId(std::string_view xml);
  static std::string NormalizarXmlAssinado(std::string_view xml);
  static std::string FormatarEnvelope(std::string_view modelo, const std::string& xml, const std::string& versao,
                                      const std::string& valor);
  static fb::DateTime XsdDateTimeToDateTime(std::string_view texto);
  static std::string PreencherZeros(std::string_view texto, int largura);

  // Files and folders.
  static void IncluirBarraFinal(std::string& caminho);
  static std::string ObterPastaPrograma();
  static std::string ObterDiretorioAtual();
  static bool DiretorioExiste(std::string_view caminho);
  static std::string ObterCaminhoAbsoluto(std::string_view caminho);
  static std::string ResolverCaminho(std::string_view caminho);
  // 0 documents, 1 the temporary folder (0700), 2 the user's data folder, 3 the executable's
  // folder, 4 empty.
  static std::string ObterPastaSistema(int pasta);
  static bool ArquivoBloqueado(const std::string& arquivo);
  // Waits in 100 ms steps while the file is locked, at most esperaMaximaMs, then reads it whole.
  static std::string LerArquivoLiberado(const std::string& arquivo, int esperaMaximaMs = kEsperaArquivoBloqueadoMs);
  static void SalvarArquivo(const std::string& xml, const std::string& arquivo);
};

// ---- log readers and recipient XML builders ----------------------------------------------------

// The operations other than AjustarTamanhoCampos come with the component (cte_component).
// A service's reply read once for its elements and values: the text parsed without its comments
// (nothing in them is read, and a large one would be held twice more while parsed, in the parser's
// buffer and in its node), and each lookup run on that one tree. An element found is written
// without the comments it held; what is selected and every error are those of the utility object's
// ConsultarXPath on the same text. Never for a document of ours that is signed or stored whole.
class TqbkCTeLeitorResposta {
 public:
  // Throws EKarstError ("XML inválido: ...") for a text that does not parse.
  explicit TqbkCTeLeitorResposta(std::string_view xml);
  std::string NamespaceRaiz() const;
  // As TqbkKarstUtils::ConsultarXPath: the first node's text (valor) or XML; an expression that
  // gives no node set, its value.
  bool ConsultarXPath(const std::string& xpath, bool valor, const std::string& namespaces,
                      std::string& resultado) const;

 private:
  fb::xml::Document doc_;
};

class TqbkCTeXmlUtils {
 public:
  TqbkCTeXmlUtils();
  ~TqbkCTeXmlUtils();
  fb::platform::TqbkCTeKarstUtils& KarstUtils() { return *utils_; }

  // The first element of the SOAP body (soap bound to the root's namespace); the text itself
  // when there is none or the text is no XML.
  static std::string ObterCorpoSoap(const std::string& xml);
  // chCTe, the protocol's nProt and nRec of an answer (also when the answer carries its document
  // as escaped text); empty when absent. The answer is read as TqbkCTeLeitorResposta reads it.
  static std::string ObterChCTe(std::string_view resposta);
  static std::string ObterNProt(std::string_view resposta);
  static std::string ObterNRec(std::string_view resposta);
  // The text of the first node the XPath selects, only when the text is XML; false otherwise.
  // The text is read as TqbkCTeLeitorResposta reads it.
  static bool LerXPath(std::string_view xml, const std::string& xpath, std::string& valor);
  // Lines trimmed, a blank before each non-empty line that does not start with "<", joined;
  // then every LF, CR and TAB removed.
  static std::string LimparLinhasXml(const std::string& texto);
  // The string fields that exist among xObs_87, infAdFisco_267, infAdFisco_507 and qrCodCTe_1500
  // get 2000, 2000, 1000 and 2000 characters (called before the dataset is opened).
  static void AjustarTamanhoCampos(fb::engine::TClientDataSet& dataSet);
  // Validation against one XSD (namespace required), or by the document's own schema locations
  // in a folder. Validations run one at a time; each caller gets its own errors, one a line, and
  // EqbkCTeSchemaValidationException with the first one when there are any.
  static void ValidarEsquemaXml(const std::string& xml, const std::string& ns, std::string& erros,
                                const std::string& arquivoXsd);
  static void ValidarEsquemaPasta(const std::string& xml, const std::string& pastaEsquemas, std::string& erros);
  // The n-th (from 0) "<infCte " of the text up to its "</protCTe>" (comProtocolo) or
  // "</infCte>"; empty past the last one.
  static void ExtrairCTe(int n, const std::string& texto, std::string& resultado, bool comProtocolo);
  static int ContarCTe(const std::string& texto);
  static int ContarEventos(const std::string& xml);
  static bool XmlValido(const std::string& texto);
  // Wraps the content of qrCodCTe in CDATA unless it already is.
  static void ProtegerQrCode(std::string& texto);

 private:
  std::unique_ptr<fb::platform::TqbkCTeKarstUtils> utils_;
};

}  // namespace fb::cte
