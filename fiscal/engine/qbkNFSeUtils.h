// Free routines of the NFS-e units: the component, its commands and the municipal providers use
// them to pick values out of replies, unwrap SOAP bodies and CDATA sections, read provider
// parameters, convert dates and numbers, and find and check their files, folders and INI values.
//
// Texts are UTF-8. No routine depends on the process locale. Paths may be written with "\" or
// "/"; a relative path (or one led by "\" without a drive) is taken against the program folder,
// never the current folder, and existing names are found without regard to letter case.
#pragma once

#include "common/Format.h"
#include "common/xml/XmlDocument.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fb::engine {

class TClientDataSet;

// The run time's conversion error (not of the EqbkException family).
class EConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// ---- XML and SOAP

// A value as an XPath string literal: between single quotes, else between double quotes, else
// (a value holding both) concat() of single- and double-quoted parts. A value from a reply or a
// parameter enters a selection only this way, never spliced between quotes.
std::string LiteralXPath(std::string_view valor);
// A selection whose "%s" places receive the values, in order, each as LiteralXPath of it; a place
// written between quotes ("%s" or '%s') loses its quotes, so a selection may be written with the
// quotes a plain text would have. A place without a value raises EqbkNFSeException; values left
// over are ignored. No other "%" form is read.
std::string FormatarXPath(std::string_view modelo, const std::vector<std::string>& valores);
// value := the text of the first node the XPath selects, and true; false with an empty value
// when the text is not well-formed XML or nothing is selected. No prefixes are bound: address
// namespaced documents with local-name() tests.
bool LerValorXPath(std::string_view xml, std::string_view xpath, std::string& value);
// The document element's XML (the document without its prolog); a text that does not load
// raises the XML wrapper's error.
std::string ObterElementoRaiz(std::string_view xml);
// The XML of the first element named tag ("nfse:" bound to the document element's namespace
// when it has one); empty when there is none.
std::string ObterXmlTag(std::string_view xml, std::string_view tag);
// The first element inside the Body of a SOAP 1.1 or 1.2 envelope; the text itself when it has
// none. A text that does not load is returned as it is, unless it holds a non-empty "Nota"
// element: then EqbkNFSeAutorizadaXmlInvalidoException with the whole text.
std::string ExtrairCorpoSoap(std::string_view text);
// The same, nothing where that gives the text itself (a caller holding the text need not copy it).
std::optional<std::string> CortarCorpoSoap(std::string_view text);
// Every element and attribute under its local name, namespaces and prefixes dropped. A text that
// is not well-formed comes back unchanged. Entities, DTDs, files and the network are never read.
std::string RemoverNamespaces(std::string_view xml);
// An element of a document as ObterElementoRaiz(RemoverNamespaces(no.xml(true))) gives it, written
// from the tree where it stands; the second appends it to a text (a register being built).
std::string ElementoSemNamespaces(const fb::xml::Node& no);
void AcrescentarElementoSemNamespaces(std::string& destino, const fb::xml::Node& no);
// The message a text carries: where a CDATA section wraps it, what the section holds (to the end
// when it is not closed; sections written side by side, as a writer splits a text holding "]]>",
// joined); else, from the first "&lt;" up to the first "<", unescaped, unless that piece does not
// read as a document (one element closing at its end, after an optional prolog) while the text is
// well-formed XML: then, as when there is neither, the text itself. So a message whose texts hold
// an escaped "<" comes back whole, while a wrapper carrying an escaped message gives that message.
// The wrapper is the text's first CDATA section where it is the whole content of its element (or
// of the text) and either stands inside nothing but the elements around it, each closing right
// after it (a reply's envelope, operation and result element, a SOAP header aside), or holds what
// reads as a document (a message beside the other parameters of a request). A CDATA section inside
// a message (a note's description) is no wrapper: such a message comes back whole, the section in
// it, and is read as the text the section holds.
std::string ExtrairCData(std::string_view text);
// The same, the text taken over: where the result is the text itself, it keeps its buffer.
std::string ExtrairCData(std::string&& text);
// What ExtrairCData gives when that is not the text itself; nothing (and no copy) when it is.
std::optional<std::string> ExtrairCDataSeHouver(std::string_view text);
// Whether the text carries its message in a CDATA wrapper, as ExtrairCData reads it.
bool MensagemEmCData(std::string_view text);
inline std::string ExtrairCData(const char* text) { return ExtrairCData(std::string_view(text)); }
// Repairs a reply in which the named elements arrived escaped (inside CDATA or not).
std::string CorrigirTagsEscapadas(std::string_view xml, const std::vector<std::string>& tags);
// & < > " ' become entities, in this order.
std::string EscaparXml(std::string_view text);
// Every "&" that begins none of XML's own references ("&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;", "&#digits;", "&#xhex;") written "&amp;": a bare ampersand (a careless CDATA's) made
// well-formed while a text the reply already escaped stays escaped once. Other named references
// ("&nbsp;") are no XML and are escaped as well. What a CDATA section of the text holds is its own
// text and stays as it is.
std::string EscaparEComerciaisSoltos(std::string_view aTexto);
// The same, the text taken over: one without a bare "&" comes back in its own buffer.
std::string EscaparEComerciaisSoltos(std::string&& aTexto);
// A literal goes to the reading form (without it the two above would both fit).
inline std::string EscaparEComerciaisSoltos(const char* aTexto) {
  return EscaparEComerciaisSoltos(std::string_view(aTexto));
}
// One level of escaping removed: &apos; &quot; &gt; &lt; &amp; in this order, then &bull; as "•".
std::string DesescaparXml(std::string_view text);
// One left-to-right pass: "&#n;" (decimal) is the Windows-1252 character of byte n below 256 and
// the Unicode character n from 256 up; &amp; &lt; &gt; &quot; their characters; &nbsp; a blank.
// A reference to a character XML 1.0 forbids, an "&" that begins no such reference and a
// numeric reference without ";" are copied as they are.
std::string DecodificarEntidades(std::string_view text);
// Whether XML 1.0 allows the character in a document (tab, line feed, carriage return and the
// characters from U+0020 on, less the surrogates, U+FFFE and U+FFFF).
bool CaractereXmlPermitido(char32_t c);

// ---- parameters and checks

// The value of the named item of an Extras text ("Usuario=x;Senha=a b"; items split at ";",
// an item in double quotes taken whole; names without regard to case). A missing name gives an
// empty value; an empty value with `obrigatorio` raises EqbkNFSeCheckParams
// "Parâmetro Extra "<nome>" não possui valor".
void LerParametroExtra(std::string_view extras, std::string_view nome, bool obrigatorio, std::string& valor);
// What a caller that passes no Extras leaves out, as the providers ask for it: while an object of
// this class lives on a thread, each Extras item read there without a value (LerParametroExtra)
// and a required "Extras" parameter found empty are noted by name, each once, in the order met.
// Objects may nest; the innermost one takes the notes.
class ExtrasNaoInformados {
 public:
  ExtrasNaoInformados();
  ~ExtrasNaoInformados();
  ExtrasNaoInformados(const ExtrasNaoInformados&) = delete;
  ExtrasNaoInformados& operator=(const ExtrasNaoInformados&) = delete;

  const std::vector<std::string>& Nomes() const { return nomes_; }
  // The names noted that the text names as whole words, without regard to case (a failure's
  // message), in the order noted.
  std::vector<std::string> NomeadosEm(std::string_view texto) const;

 private:
  friend void AnotarExtraNaoInformado(std::string_view nome);
  std::vector<std::string> nomes_;
  ExtrasNaoInformados* anterior_;
};
// Notes an Extras name read without a value on this thread (nothing without a live
// ExtrasNaoInformados).
void AnotarExtraNaoInformado(std::string_view nome);
// Nothing for the cities that may use the component's direct operations; otherwise
// EqbkNFSeException "O método utilizado não é compatível com <cidade>. Favor utilizar o componente
// ProxyNFSe ou Comandos.".
void ValidarMetodoCompativel(std::string_view cidade);
// Checks a TX2 file name or text: a one-line text naming a ".tx2" or ".txt" file must name an
// existing file, else EqbkNFSeException "Arquivo TX2 não foi encontrado no caminho \"<text>\"";
// any other text must hold "formato=tx2" (without regard to case), else EqbkNFSeException
// "Conteúdo do Tx2 informado inválido.". Returns true.
bool ValidarTx2(std::string_view fileOrText);
// The most bytes a TX2 (file or text) may have: 10 MB, room for a lot of the largest size the
// layouts allow (9,999 RPS) with long texts, while a TX2 this size still becomes XML in seconds.
inline constexpr std::uintmax_t kTamanhoMaximoTx2 = 10u * 1024u * 1024u;
// Raises EqbkNFSeException "O TX2 tem <n> bytes, mais que o limite de 10 MB (10485760 bytes) por
// TX2." for a TX2 of more than kTamanhoMaximoTx2 bytes, before it is read.
void VerificarTamanhoTx2(std::uintmax_t bytes);
// True when the raw bytes hold the UTF-8 form of an accented letter, "º" or "ª" (tells UTF-8 text
// from Windows-1252 text).
bool ContemAcentoUtf8(std::string_view bytes);
bool TextoVazio(std::string_view text);

// ---- text and numbers

// The characters between the first "<tag>" and the first "</tag>"; empty when either is missing.
std::string ExtrairConteudoTag(std::string_view tag, std::string_view text);
// Non-overlapping occurrences; 0 when either text is empty.
int ContarOcorrencias(std::string_view pattern, std::string_view text);
// The characters of the text that occur in `permitidos`, in order.
std::string FiltrarCaracteres(std::string_view text, std::string_view permitidos);
// Padded with `fill` to `width` characters, on the left or the right; a longer text is returned as
// it is.
std::string PreencherTexto(std::string_view text, int width, char fill, bool esquerda);
// "CPF" + document for an 11-character document in "FORTALEZA"; else the document.
std::string AjustarDocumentoCidade(std::string_view cidade, std::string_view documento);
// "/", "-" and "." removed, the rest read as a 32-bit integer and written back in decimal;
// anything else raises EConvertError.
std::string RemoverMascaraNumero(std::string_view text);
// A decimal number written with "," or "." as separator; EConvertError when it is not one.
double TextoParaValor(std::string_view text);
// Two decimals with ".".
std::string ValorParaTexto(double value);
// URL encoding: letters, digits and ! ( ) * - . \ _ ~ copied, a blank as "+", every other byte of
// the character's UTF-8 form as "%xx" (lower-case hex).
std::string CodificarUrl(std::string_view text);

// Modulo-11 check digit of a digit text, weights 2..pesoMaximo from the right, cycling. With
// resto the remainder itself; otherwise 11 - remainder, "0" for remainders 0 and 1. A character
// that is not a digit raises EConvertError.
std::string CalcularDigitoModulo11(std::string_view digitos, int pesoMaximo, bool resto);

// ---- dates

// The numeric reading of an xsd:dateTime: runs of digits, each ended by the first non-digit
// (skipped), as year, month, day, hour, minute and second, a missing run counting 0; after a "."
// the first three digits of the fraction (padded with zeros) are the milliseconds; the zone is
// ignored. Nothing when the date or time is impossible.
std::optional<fb::DateTime> LerNumerosDataHora(std::string_view text);

// Reads an xsd:dateTime and some neighbouring forms (dd/mm/yyyy hh:nn:ss, texts with AM/PM); the
// time zone is ignored. Failures raise EqbkNFSeException
// "xsdDateTime não está no formato "[-]YYYY-MM-DDThh:mm:ss.zzzzzzz[Z|(+|-)hh:mm]".".
fb::DateTime XsdDateTimeToDateTime(std::string_view text);
// "dd/mm/yyyy[ hh:nn[:ss]]", else the numeric xsd:dateTime reading; EConvertError
// "Data especificada não pertence a nenhum formato conhecido" otherwise.
fb::DateTime ConverterData(std::string_view text);
// fb::formatDateTime of the format and ConverterData of the text.
std::string FormatarDataXsd(std::string_view data, std::string_view formato);

// ---- files, folders and INI files

// The program folder with a trailing "/"; EqbkNFSeFileNotFoundException
// "Não foi possível encontrar o Diretório Atual: <folder>" when it does not exist.
std::string ObterDiretorioPrograma();
// A relative path that exists under the program folder comes back absolute (a folder with a
// trailing "/"); an existing absolute path comes back as it is (a folder with a trailing "/");
// anything else comes back unchanged.
std::string ResolverCaminhoPrograma(std::string_view path);
inline std::string ResolverCaminhoProgramaW(std::string_view path) { return ResolverCaminhoPrograma(path); }
// A path made absolute against the program folder (no existence check).
std::string ResolverCaminho(std::string_view path);
// Appends "/" to a non-empty text that does not end with "/" or "\".
std::string IncluirBarraFinal(std::string_view text);
// The folder made absolute, with a trailing "/".
std::string NormalizarDiretorio(std::string_view folder);
// True when the path is a folder. Not found, not a folder, a bad name: false; any other failure
// to look (a folder we may not enter): true.
bool DiretorioExiste(std::string_view path);
// The "Custom" variant of a file (a.xml -> aCustom.xml) when it exists; else the name itself.
std::string ArquivoCustomizado(std::string_view fileName);
// The collections a collection builds on, nearest first: the templates folder of a collection may
// hold "colecao.ini" whose section [Colecao] names its base collection in the line "Base=<name>",
// and so on along the chain (a name that comes back, or one with a folder separator, ends it).
std::vector<std::string> ColecoesBase(std::string_view pastaTemplates, std::string_view colecao);
// Finds a city's file of kind 0 (schema), 1 (template) or 2 (print file): the name itself, then
// under the kind's folder: <city>/, <collection>/, each base collection's folder along the chain
// (ColecoesBase), the folder itself; the "Custom" variant wins in each place. Not found: EqbkNFSeFileNotFoundException, "Arquivo de template não encontrado"
// for kind 1, "Arquivo de esquema não encontrado" for the others. A blank name gives "".
std::string LocalizarArquivo(std::string_view pastaTemplates, std::string_view pastaEsquemas, std::string_view cidade,
                             int tipo, std::string_view arquivo, std::string_view colecao);
// ---- pointer files (one per RPS, naming the request log of the batch that carried it)
// One part of a pointer key in a provider's form: its value and, when `largura` > 0, the width it
// is padded to on the left with `preenchimento` (a longer value stays whole; other parts stay as
// they are). In a lookup, a part with `qualquer` set matches any value (its own value is ignored).
struct ParteChavePonteiro {
  std::string valor;
  int largura = 0;
  char preenchimento = '0';
  bool qualquer = false;
};
using PartesChavePonteiro = std::vector<ParteChavePonteiro>;
// A part that matches any value in a lookup.
inline ParteChavePonteiro QualquerParteChave() { return {std::string(), 0, '0', true}; }
// The key of a pointer file: the parts, each padded as it says, joined by "_"; a part that matches
// any value stands as "*" (never a valid key: only a lookup takes it). Writers and readers both
// build their keys here, so the two cannot disagree.
std::string ChavePonteiro(const PartesChavePonteiro& partes);
// The ABRASF parts of an RPS: the document (CNPJ or CPF) padded with "0" to 14, then number,
// series and type unpadded.
PartesChavePonteiro PartesChaveRps(std::string_view documento, std::string_view numero, std::string_view serie,
                                   std::string_view tipo);
// ChavePonteiro of PartesChaveRps.
std::string ChavePonteiroRps(std::string_view documento, std::string_view numero, std::string_view serie,
                             std::string_view tipo);
// True when a key may name a file in the pointer folder: not empty, only letters, digits, "-",
// "_" and ".", and no "..".
bool ChavePonteiroValida(std::string_view chave);
// The pointer files' folder: the configured folder, "XmlImpressao/" when it is empty, made
// absolute against the program folder, with a trailing "/".
std::string PastaPonteirosRps(std::string_view diretorioXmlImpressao);
// The pointer file of a key inside the folder (no check of the key: see ChavePonteiroValida).
std::string ArquivoPonteiroRps(std::string_view pasta, std::string_view chave);
// The pointer file of a key under the pointer folder rule (PastaPonteirosRps of the configured
// folder); empty when the key is not valid (ChavePonteiroValida), so a bad key never opens a path.
std::string ArquivoPonteiroDaChave(std::string_view diretorioXmlImpressao, std::string_view chave);
// ArquivoPonteiroDaChave of ChavePonteiro(partes): the file a writer of the same parts wrote.
std::string ArquivoPonteiro(std::string_view diretorioXmlImpressao, const PartesChavePonteiro& partes);
// The existing pointer files whose key has the parts given, those marked `qualquer` matching any
// value (any text of key characters, "_" included, as a file-name wildcard would), sorted by name.
// Nothing when a fixed part holds a character a key may not hold.
std::vector<std::string> ProcurarArquivosPonteiro(std::string_view diretorioXmlImpressao,
                                                  const PartesChavePonteiro& partes);
// EqbkNFSeFileNotFoundException "Arquivo configurado na propriedade "<prop>" não foi encontrado:
// "<file>"" when the file does not exist.
void ValidarArquivoPropriedade(std::string_view arquivo, std::string_view propriedade);
// EqbkNFSeFolderNotFoundException "Pasta configurada na propriedade "<prop>" não foi encontrada:
// "<folder>"" when the folder does not exist.
void ValidarPastaPropriedade(std::string_view pasta, std::string_view propriedade);
std::string LerIni(std::string_view secao, std::string_view arquivo, std::string_view chave, std::string_view padrao);
std::string LerIniMemoria(std::string_view arquivo, std::string_view secao, std::string_view chave,
                          std::string_view padrao);
// Sets one value and writes the whole file back atomically: a failed write leaves the file as it
// was and raises.
void GravarIniMemoria(std::string_view arquivo, std::string_view secao, std::string_view chave, std::string_view valor);
// Deletes the files directly in the folder and its empty subfolders, then the folder when it is
// left empty. Links are removed as links, never followed; a folder that is a link is unlinked.
void ApagarDiretorio(std::string_view pasta);

// ---- municipalities

// Loads the table of Brazilian municipalities into the dataset, replacing its structure and
// content: UF (text 2), NomeUF (30), CodIBGE (integer), NomeMunicIBGE (60), CodSIAFI (5),
// NomeMunicSIAFI (60), CodTOM (5), NomeMunicTOM (60), CodDMS (7; "0000000" where there is none),
// NomeMunicDMS (60). A code the table does not know is null. The data are compiled in.
void CarregarCidadesUtils(TClientDataSet& dataSet);
// The value of `colunaResultado` in the first row whose `colunaBusca` equals `valor` (exact text;
// column names without regard to case), through a process-wide index per column. No row, or a
// null value, raises EqbkNFSeException "Informação do município não encontrada: <colunaBusca>;
// Valor buscado: <valor>"; any other failure (an unknown column) "Problema ao buscar informações
// da cidades no arquivos Cidades.db: <message>".
std::string ObterInformacaoMunicipio(std::string_view colunaBusca, std::string_view valor,
                                     std::string_view colunaResultado);

}  // namespace fb::engine
