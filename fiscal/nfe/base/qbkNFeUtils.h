// Stand-alone routines every NF-e part shares: the 44-digit access key and the contingency data
// code, state codes, texts of the NF-e enumerations, GTIN / municipality / tolerance checks,
// date and time checks, small text and XPath tools for XML texts, XML escaping, and paths.
//
// Routines that can fail take the error-log folder (possibly empty: the program's folder) as
// their last argument and raise the exceptions of qbkNFeException.h with it. Texts that are not
// numbers where a routine converts digits fail with std::invalid_argument (a conversion error,
// not a component exception).
#pragma once

#include "common/Decimal.h"
#include "common/Format.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfe/base/qbkNFeType.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fb::nfe {

// The NF-e layout namespace.
inline constexpr const char* kNFeNamespace = "http://www.portalfiscal.inf.br/nfe";

// ---- access key -----------------------------------------------------------------------------

// The parts of one access key, all texts.
struct TqbkDecodeChaveNFe {
  std::string cUF;                // positions 1-2
  std::string AAMM;               // 3-6
  std::string CNPJ;               // 7-20 (a CPF issuer: "000" and the CPF)
  std::string Modelo;             // 21-22
  std::string Serie;              // 23-25
  std::string Numero;             // 26-34
  std::string TipoEmissao;        // 35 (vm40 and later); empty for vm202a and vm30
  std::string CodigoNumerico;     // 36-43 (vm40 and later); 35-43 for vm202a and vm30
  std::string DigitoVerificador;  // 44
};

// The 44-digit key of layout 2.00 and later. Every failure, its own checks included, reaches the
// caller as EqbkNFeCheckParams "Falha ao montar chave da NFe - Motivo: %s".
std::string MontarChaveNFe(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                           const std::string& modelo, const std::string& serie, const std::string& numero,
                           const std::string& tpEmis, const std::string& cNF, const std::string& diretorioLogErro);
TqbkDecodeChaveNFe DecodificarChaveNFe(const std::string& chave, TVersaoManual versao,
                                       const std::string& diretorioLogErro);
// True when the key's check digit is right.
bool ValidarChaveNFe(const std::string& chave, TVersaoManual versao, const std::string& diretorioLogErro);
using fb::engine::CalcularDigitoModulo11;
// "20YY-MM-01" of an AAMM text: a date of issue for rebuilding a key.
std::string MontarDataChave(const std::string& aamm);
// The 36-digit data code of a contingency DANFE.
std::string CalcularChaveAcesso(const std::string& cUF, const std::string& tpEmis, const std::string& documento,
                                const std::string& valorNF, const std::string& icmsProprio,
                                const std::string& icmsST, const std::string& diaEmissao,
                                const std::string& diretorioLogErro);

// ---- codes and texts ------------------------------------------------------------------------

// IBGE code of a state abbreviation ("SP" -> "35", "AN" -> "91"); empty when unknown.
std::string ObterCodigoUF(const std::string& uf);
std::string VersaoManualToStr(TVersaoManual v);
TVersaoManual StrToVersaoManual(const std::string& texto, const std::string& diretorioLogErro);
std::string ModoOperacaoToStr(TModoOperacao m);
TModoOperacao StrToModoOperacao(const std::string& texto, const std::string& diretorioLogErro);
std::string CertificadoKindToStr(TCertificadoKind k);
TCertificadoKind StrToCertificadoKind(const std::string& texto);
std::string FrenteVersoToStr(TImprimirFrenteVersoKind k);
TImprimirFrenteVersoKind StrToFrenteVerso(const std::string& texto);
// "1" production, "2" homologation.
std::string AmbienteParaTpAmb(TAmbienteKind a);
// Rule group (manual) of a schema package: 1 to 5.
int VersaoManualPorEsquema(TVersaoEsquema esquema, const std::string& diretorioLogErro);
std::string DescricaoEventoManifestacao(int tpEvento);
// The document itself, or wrapped in <CPF> (11 characters) or <CNPJ>.
std::string MontarTagDocumento(bool comTag, const std::string& documento);

// ---- checks ---------------------------------------------------------------------------------

bool ValidarGTIN(const std::string& gtin);
bool ValidarCodigoMunicipio(const std::string& codigo);
bool DentroDaTolerancia(long double valor, long double referencia, long double tolerancia);
// The same test on exact decimals: valor >= referencia - tolerancia and not valor > referencia +
// tolerancia, both bounds inclusive (0.66 lies within 0.5 of 0.16).
bool DentroDaTolerancia(const fb::Decimal& valor, const fb::Decimal& referencia, const fb::Decimal& tolerancia);

// ---- dates and times (YYYY-MM-DD or YYYY-MM-DDThh:mm:ssTZD) --------------------------------

// The calendar date (time of day zero).
fb::DateTime ConverterData(const std::string& texto, const std::string& diretorioLogErro);
// "DD/MM/YYYY", or empty for an empty text.
std::string ValidarData(const std::string& texto, const std::string& diretorioLogErro);
std::string ValidarDataPorVersao(const std::string& texto, const std::string& versaoLeiaute,
                                 const std::string& diretorioLogErro);
// "hh:mm:ss" as written (no time-zone conversion), or empty for an empty text.
std::string ValidarHoraUTC(const std::string& texto, const std::string& diretorioLogErro);

// ---- text searches (no XML parsing; the first occurrence counts) ---------------------------

std::string ObterValorTag(const std::string& tag, const std::string& xml);
std::string ObterValorSubTag(const std::string& tagExterna, const std::string& tagInterna, const std::string& xml);
// What ObterValorTag gives for a text read for many tags (a note's item is read for about a
// hundred), found by one pass over the text instead of one search of it per tag. The text must
// stay as it is while the object lives.
class TqbkValoresTag {
 public:
  explicit TqbkValoresTag(const std::string& xml);
  // ObterValorTag(tag, xml).
  std::string Valor(const std::string& tag) const;
  const std::string& Texto() const { return xml_; }

 private:
  // The first start of each name (a name closed by ">" or by the default namespace declaration),
  // where its value begins, and the first end of that name after it.
  struct Marca {
    std::string_view nome;
    std::size_t valor;
    std::size_t fim;
  };
  const Marca* Achar(std::string_view nome) const;
  const std::string& xml_;
  std::vector<Marca> marcas_;
  std::vector<std::uint32_t> tabela_;  // open addressing over marcas_ (index + 1; 0 is free)
};
std::string ObterConteudoTag(const std::string& tag, const std::string& xml);
std::string ObterChaveInfNFe(const std::string& xml);
std::string ObterChNFe(const std::string& xml);
std::string ObterCStat(const std::string& xml);
std::string ObterNRec(const std::string& xml);
bool CompararDigestValue(const std::string& xmlNota, const std::string& xmlProtocolo);
bool VerificarEventoCancelamento(const std::string& chave, const std::string& xml);
bool XmlAssinado(const std::string& xml);
int ContarInfNFe(const std::string& xml);

// ---- XML tools over a parsed document ------------------------------------------------------

class TqbkNFeXmlUtils {
 public:
  // Value of infNFe/@Id; without the prefix, the key after "NFe". Empty when not found.
  static std::string ObterIdInfNFe(const std::string& xml, bool comPrefixo);
  // Value of //*[local-name()=element]/@attribute; empty when not found. Any failure raises
  // EqbkNFeException "Problema ao localizar o atributo : %s  na tag: %s do Xml".
  static std::string ObterAtributoXml(const std::string& xml, const std::string& elemento,
                                      const std::string& atributo, const std::string& diretorioLogErro);
  // Text from the start of the index-th "<infNFe" (from 0) to the next "</protNFe>" (with the
  // protocol) or "</infNFe>", end tag included; empty when there is no such text.
  static std::string ObterInfNFe(int indice, const std::string& xml, bool comProtocolo);
  // XML of the index-th nfeProc (or infNFe) element; empty when out of range.
  static std::string ObterNoNFe(int indice, const std::string& xml, bool nfeProc);
  // Number of infNFe elements.
  static int ObterNoInfNFe(const std::string& xml);
  // Value of the first Id attribute; none raises EqbkNFeException "Campo Id não encontrado para
  // nota fiscal".
  static std::string ObterIdXml(const std::string& xml, const std::string& diretorioLogErro);
};

// ---- escaping -------------------------------------------------------------------------------

// ' " < > as entities and every "&" as "&amp;", except an "&" that begins a numeric character
// reference of a character XML allows ("&#233;", "&#xE9;"), which is kept (a decimal one whose
// ";" is missing gets it); entities already present are not escaped twice. The result is always
// well-formed element or attribute text.
std::string EscaparXml(const std::string& texto);
// True when the text holds &apos; &quot; &lt; &gt; or &amp; (letter case ignored).
bool ContemEntidadeXml(const std::string& texto);
// The ampersand step of EscaparXml: every occurrence of `busca` replaced by `troca`, except an
// ampersand that begins a numeric character reference.
std::string SubstituirEComercial(const std::string& texto, const std::string& busca, const std::string& troca);
// Length of the well-formed reference that starts at `pos` of an escaped text: one of the five
// predefined entities or a numeric character reference closed by ";". 0 when there is none.
std::size_t ReferenciaXmlEm(std::string_view texto, std::size_t pos);

// ---- other routines -------------------------------------------------------------------------

// Pieces between the delimiter characters, empty ones included; no piece for an empty text.
std::vector<std::string> SepararString(const std::string& texto, const std::string& delimitadores);

struct TFormatoNumerico {
  char ThousandSeparator = '.';
  char DecimalSeparator = ',';
};
TFormatoNumerico FormatoNumericoBrasil();

// Two text lists held for the events component; nothing fills or reads them.
class TqbkAdicionaPedidoProrrogacao {
 public:
  std::vector<std::string> Itens;
  std::vector<std::string> Quantidades;
};

// ---- paths (a folder that exists comes back with a trailing "/") ---------------------------

using fb::engine::DiretorioExiste;
std::string ObterDiretorioAplicacao(const std::string& diretorioLogErro);
void IncluirBarraFinal(std::string& caminho);
std::string ResolverCaminho(const std::string& caminho);
std::string AjustarCaminho(const std::string& caminho);
// Cuts a manual-version subfolder ("/vm30", "/vm40", "/vm50", "/vm60", any letter case).
void RemoverPastaVersao(std::string& caminho);

}  // namespace fb::nfe
