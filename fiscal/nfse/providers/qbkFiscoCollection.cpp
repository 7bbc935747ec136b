/*
 * Builds the Fisco provider's messages for sending a lot, querying a note and cancelling one, and
 * reads their replies. RegisterItems puts the inherited ABRASF rows in first and then the rows of
 * LinhasFisco. The direct commands take the login and password from Extras, fill a template or an
 * operation text, pass it through TratarXmlEntrada and close it in a SOAP envelope. The lot send
 * uses one envelope template, the query and the cancellation another. The proxies either hand
 * their parameters on to those commands or refuse the operation before anything is sent.
 */
#include "fiscal/nfse/providers/qbkFiscoCollection.h"

#include <algorithm>
#include <regex>
#include <utility>

#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::fisco {

// Raised by the send in two cases: login or password missing from Extras, and a lot in which no
// InscricaoMunicipal text is found.
const char* const kMensagemCredenciais = "É necessário informar o parâmetro extra Login=XXXXXX;Senha=XXXXXXX";
const char* const kMensagemCodigoCancelamento =
    "Valor inválido para o campo CodigoCancelamento, valores aceitos: 1 - Erro na emissão; 2 - Serviço não prestado; "
    "3 - Erro de valores e 4 - Duplicidade da nota.";

namespace {

// Three fields parted by semicolons: the mask, a field AplicarMascara does not read, and the
// filler. The mask has 14 placeholders, and the filler "0" completes shorter registrations on the
// right.
const char* const kMascaraInscricao = "000.000.000/000-00;0;0";

// Line breaks are removed before the template is filled, so breaks inside the values put in later
// are not touched here.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// For plain values only. Fragments that are already XML, such as the result of
// IdentificacaoPrestador or the lot's own registration text, must not pass through it, or their
// markup would be escaped.
std::string Xml(const std::string& aTexto) { return TqbkCustomNFSe::EscaparXml(aTexto); }

// The text without the XML declaration it may start with (the lot goes inside the operation).
std::string SemDeclaracao(const std::string& aXml) {
  // Leading blanks are skipped only to find the declaration. Text that is blank, or that starts
  // with anything else, comes back whole, blanks included.
  const std::size_t inicio = aXml.find_first_not_of(" \t\r\n");
  if (inicio == std::string::npos || aXml.compare(inicio, 5, "<?xml") != 0) return aXml;
  const std::size_t fim = aXml.find("?>", inicio);
  // A declaration that never closes leaves the text as it came; otherwise the cut starts just
  // after the two characters of "?>".
  return fim == std::string::npos ? aXml : aXml.substr(fim + 2);
}

// What an element's text holds between its start and end tags, as it is written (empty for an
// element that closes itself).
std::string TextoDoElemento(const std::string& aElemento) {
  // The first ">" ends the start tag and the last "</" begins the end tag, so "<a> 123 </a>" gives
  // "123" and "<a/>", having no "</", gives empty. The text keeps its escapes, which lets the send
  // insert it without escaping it again.
  const std::size_t abre = aElemento.find('>');
  const std::size_t fecha = aElemento.rfind("</");
  if (abre == std::string::npos || fecha == std::string::npos || fecha <= abre) return {};
  return fb::trim(aElemento.substr(abre + 1, fecha - abre - 1));
}

// The prestador's identification in the published messages: CpfCnpj (a document of 11 digits is
// a CPF), then the registration when there is one.
std::string IdentificacaoPrestador(TqbkCustomNFSe* aComponente) {
  // Punctuation in the document is dropped before its length is measured, so "123.456.789-01"
  // counts as 11 digits.
  const std::string documento = fb::onlyDigits(aComponente->GetCNPJ());
  const std::string inscricao = fb::trim(aComponente->GetInscricaoMunicipal());
  std::string r;
  // Any length other than 11 goes out as Cnpj; with no digits at all the whole CpfCnpj element is
  // left out.
  if (!documento.empty())
    r = documento.size() == 11 ? "<CpfCnpj><Cpf>" + documento + "</Cpf></CpfCnpj>"
                               : "<CpfCnpj><Cnpj>" + Xml(documento) + "</Cnpj></CpfCnpj>";
  if (!inscricao.empty()) r += "<InscricaoMunicipal>" + Xml(inscricao) + "</InscricaoMunicipal>";
  return r;
}

// The Extras' login and password, trimmed; both required (the Extras message when one is empty).
// The password, in its Senha element, is masked in every log and message of the run.
void LerCredenciais(const std::string& aExtras, std::string& aLogin, std::string& aSenha) {
  // Both are first read as optional, so that trimming comes before the check and a value made only
  // of blanks counts as missing.
  LerParametroExtra(aExtras, "Login", false, aLogin);
  LerParametroExtra(aExtras, "Senha", false, aSenha);
  aLogin = fb::trim(aLogin);
  aSenha = fb::trim(aSenha);
  // Registered before the check below, so the masking is in place by the time an exception can
  // leave this method.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  // The second read, from an empty Extras and marked as required, serves only to raise the
  // standard message for the missing name. Login is tested first, so with both missing it is the
  // one reported.
  for (const auto& [nome, valor] : {std::pair<const char*, std::string*>{"Login", &aLogin}, {"Senha", &aSenha}})
    if (valor->empty()) LerParametroExtra(std::string(), nome, true, *valor);
}

// "envelope_soap2.xml" compacted, the message its only value.
std::string Envelope2(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Only the template is compacted; the message is put in afterwards and keeps its own spacing.
  const std::string nome = "envelope_soap2.xml";
  return TqbkCustomNFSe::PreencherTemplate(fb::engine::CompactXml(aComponente->LoadTemplate(nome)), nome, aXml);
}

const char* const kNaoSuportadaAssincrono = "Envio Assíncrono não suportado para o padrão Fisco, utilize o modo Síncrono.";
const char* const kNaoSuportadaLote = "Consulta de Lote não suportado para o padrão Fisco.";
const char* const kNaoSuportadaRps = "Consulta de NFSe por RPS não suportado para o padrão Fisco.";

}  // namespace

// Lays the text over the mask from left to right. With "000.000.000/000-00;0;0", "12345" becomes
// "123.450.000/000-00".
std::string AplicarMascara(const std::string& aTexto, const std::string& aMascara) {
  const std::vector<std::string> partes = fb::split(aMascara, ';');
  const std::string mascara = partes.empty() ? std::string() : partes[0];
  // The filler is the first character of the third field, or a space when that field is absent or
  // empty.
  const char branco = partes.size() > 2 && !partes[2].empty() ? partes[2][0] : ' ';
  std::string r;
  std::size_t i = 0;
  for (const char m : mascara) {
    // Only "0" is a placeholder; every other mask character is copied and uses up none of the
    // text.
    if (m != '0') {
      r += m;
      continue;
    }
    r += i < aTexto.size() ? aTexto[i++] : branco;
  }
  // Text longer than the mask is not cut: its rest follows the last mask character, so
  // "1234567890123456" gives "123.456.789/012-3456".
  if (i < aTexto.size()) r.append(aTexto, i, std::string::npos);
  return r;
}

// The registration is masked as it comes, so punctuation in it would take up placeholders like any
// digit. An empty one gives "000.000.000/000-00".
std::string InscricaoFisco(const std::string& aInscricao) { return AplicarMascara(aInscricao, kMascaraInscricao); }

// Returns the element exactly as the lot writes it, prefix and escapes included. The parser only
// confirms that the text is well formed and has such an element; the cut itself is made on the
// text.
std::string PrimeiraInscricaoMunicipal(const std::string& aXml) {
  try {
    const fb::xml::Document doc = fb::xml::Document::parse(aXml);
    if (!fb::xml::XPath(doc).selectFirst("//*[local-name()=\"InscricaoMunicipal\"]")) return {};
  } catch (const std::exception&) {
    // Text that does not parse is treated like a lot without a registration, which the send then
    // refuses.
    return {};
  }
  // The first start tag of that local name in the text, outside comments and CDATA sections, is
  // the first element of the document: from it to its end tag (of the same prefix), or the tag
  // alone when it closes itself.
  std::string marcas = aXml;
  // Comments and CDATA sections are overwritten with as many spaces as they had characters. The
  // length must not change, because positions found in this copy are used to cut the original
  // text.
  for (const auto& [abre, fecha] : {std::pair<std::string, std::string>{"<!--", "-->"}, {"<![CDATA[", "]]>"}}) {
    for (std::size_t p = marcas.find(abre); p != std::string::npos; p = marcas.find(abre, p)) {
      const std::size_t f = marcas.find(fecha, p + abre.size());
      // A section that never closes is blanked to the end of the text.
      const std::size_t fim = f == std::string::npos ? marcas.size() : f + fecha.size();
      std::fill(marcas.begin() + static_cast<std::ptrdiff_t>(p), marcas.begin() + static_cast<std::ptrdiff_t>(fim), ' ');
      p = fim;
    }
  }
  // Group 1 is the name with its prefix, group 3 the attributes and group 4 the slash of an
  // element that closes itself. The attributes match lazily so that the slash falls in group 4.
  // After the name only a blank, "/" or ">" may follow, which keeps longer names from matching.
  static const std::regex kInicio(R"(<(([A-Za-z_][\w.-]*:)?InscricaoMunicipal)(\s[^>]*?)?(/?)>)");
  std::smatch m;
  if (!std::regex_search(marcas, m, kInicio)) return {};
  const std::size_t inicio = static_cast<std::size_t>(m.position(0));
  // An element that closes itself has no end tag to look for; TextoDoElemento later reads it as
  // empty.
  if (!m[4].str().empty()) return aXml.substr(inicio, static_cast<std::size_t>(m.length(0)));
  // Built from group 1, so "<ns:InscricaoMunicipal>" is closed only by "</ns:InscricaoMunicipal>".
  const std::string fecho = "</" + m[1].str() + ">";
  // Searched in the blanked copy, so an end tag written inside a comment is not taken, while the
  // cut below uses the original.
  const std::size_t fim = marcas.find(fecho, inicio + static_cast<std::size_t>(m.length(0)));
  return fim == std::string::npos ? std::string() : aXml.substr(inicio, fim + fecho.size() - inicio);
}

// The comparison is exact, without trimming: "1" to "4" pass unchanged, "0" becomes "1", and
// anything else, empty text included, raises EqbkNFSeCheckParams.
std::string CodigoCancelamentoFisco(const std::string& aCodigo) {
  if (aCodigo == "1" || aCodigo == "2" || aCodigo == "3" || aCodigo == "4") return aCodigo;
  if (aCodigo == "0") return "1";
  throw EqbkNFSeCheckParams(kMensagemCodigoCancelamento);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasFisco() {
  // The asynchronous send, the lot query and the query by RPS have rows too, whose commands do
  // nothing but raise the message that the operation is not supported.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSFisco>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeFisco>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFisco>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeFisco>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFisco>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeFisco>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeFisco>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFisco>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFisco>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeFisco>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFisco>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeFisco>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeFisco>(), true},
      // The direct signing (the robot's eDOC road) on the 2.03 lot: the 1.x signer reads the 1.x RPS
      // list alone and rebuilds a 1.x lot.
      {"AssinarXML", Comando<TqbkAssinarXMLFisco>(), true},
  };
}

void TqbkFiscoCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasFisco());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSFisco::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Registered with an empty value; the demand for a login and a password is made in
  // MontarXMLEnvio.
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSFisco::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  try {
    // Whatever fails in reading the credentials is replaced by the one fixed message, so the
    // caller does not learn which of the two was missing.
    LerCredenciais(Parametros().GetValue("Extras"), login, senha);
  } catch (const std::exception&) {
    throw EqbkNFSeException(kMensagemCredenciais);
  }
  // An XML declaration may stand only at the start of a document, and here the lot ends up inside
  // "Mensagem".
  const std::string xml = SemDeclaracao(Parametros().GetValue("XML"));
  // The lot goes as it is (its schema has no place for a login): the operation carries the lot's
  // registration, found by its local name whatever namespace the lot declares, then the login
  // and the password, then the lot in "Mensagem". A lot without a registration names no one the
  // login belongs to: refused before the send.
  const std::string inscricao = TextoDoElemento(PrimeiraInscricaoMunicipal(xml));
  if (inscricao.empty()) throw EqbkNFSeException(kMensagemCredenciais);
  // The registration and the lot are already XML and go in as they are; escaping the registration
  // again would turn "&amp;" into "&amp;amp;". Login and password come as plain text and are
  // escaped.
  const std::string operacao = "<InscricaoMunicipal>" + inscricao + "</InscricaoMunicipal><Login>" + Xml(login) +
                               "</Login><Senha>" + Xml(senha) + "</Senha><Mensagem>" + xml + "</Mensagem>";
  return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, operacao));
}

std::string TqbkEnviarLoteRPSFisco::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string nome = "envelope_soap.xml";
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, aXml);
}

std::string TqbkEnviarLoteRPSFisco::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string rps;
  // The CDATA marks are removed first, because a lot held in a CDATA section would be plain text
  // to the XPath and its elements could not be found.
  LerValorXPath(fb::replaceAll(fb::replaceAll(aXml, "<![CDATA[", ""), "]]>", ""), "//*[local-name()=\"RPS\"]", rps);
  return rps;
}

// ---- ConsultarNFSe ---------------------------------------------------------------------------------

TqbkConsultarNFSeFisco::TqbkConsultarNFSeFisco()
    : TqbkConsultarNFSeAbrasf22({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                                 std::vector<std::string>{"NumeroNFSe", "DataInicial", "DataFinal", "TomadorCPFCNPJ",
                                                          "TomadorIM", "IntermediarioRazaoSocial",
                                                          "IntermediarioCPFCNPJ", "IntermediarioIM",
                                                          "CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina",
                                                          "Extras"},
                                 ""}) {}

// Number, login and password are the caller's only values in this message; the dates, taker,
// intermediary, competence and page of the parameter list are not read here.
std::string TqbkConsultarNFSeFisco::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string ibge = aComponente->ObterCodigoIBGE();
    const std::string inscricao = InscricaoFisco(aComponente->GetInscricaoMunicipal());
    std::string login, senha, numero;
    LerCredenciais(Parametros().GetValue("Extras"), login, senha);
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    const std::string nome = RetornaNomeArquivoTemplate();
    // Values fill the template by position, so their order must follow the template's. The
    // prestador fragment goes in unescaped because it is already XML.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, Xml(ibge), Xml(inscricao), Xml(login),
                                          Xml(senha), IdentificacaoPrestador(aComponente), Xml(numero));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSeFisco::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return Envelope2(aComponente, aXml);
}

std::string TqbkConsultarNFSeFisco::RetornaXPathNumeroNfse() { return "//*[local-name()=\"NumeroNF\"]"; }

// ---- CancelarNFSe ----------------------------------------------------------------------------------

std::string TqbkCancelarNFSeFisco::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Parameters are read and checked outside ComoExcecaoNFSe, so an EqbkNFSeCheckParams for a wrong
  // code reaches the caller with its own type. Only filling the template and the envelope run
  // inside it.
  const std::string ibge = aComponente->ObterCodigoIBGE();
  const std::string inscricao = InscricaoFisco(aComponente->GetInscricaoMunicipal());
  std::string login, senha, numero, codigo;
  LerCredenciais(Parametros().GetValue("Extras"), login, senha);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  // Must come before the template is filled: after it the code can only be "1" to "4", which is
  // why it goes in without escaping.
  codigo = CodigoCancelamentoFisco(codigo);
  return ComoExcecaoNFSe([&] {
    const std::string nome = "cancelarNfse.xml";
    // The IBGE code goes in twice, first of all and again between the prestador and the
    // cancellation code; both places need a value, since the template is filled by position.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, Xml(ibge), Xml(inscricao),
                                                            Xml(login), Xml(senha), Xml(numero),
                                                            IdentificacaoPrestador(aComponente), Xml(ibge), codigo);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkCancelarNFSeFisco::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return Envelope2(aComponente, aXml);
}

std::string TqbkCancelarNFSeFisco::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"NumeroNF\"]"; }

// ---- the register, the line break and the TX2 ------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeFisco::ComandoNodeRps() { return "//*[local-name()=\"GerarNfse\"]"; }

std::string TqbkGerarRegisterXmlNFSeFisco::ComandoNodeNfse() { return "//*[local-name()=\"Table\"]"; }

std::string TqbkGerarRegisterXmlNFSeFisco::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }

void TqbkGerarRegisterXmlNFSeFisco::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath&, int,
                                                  const std::string& aRpsLogEnvio) {
  // The tag is opened and closed even when there is no send log, so the register then holds an
  // empty Rps.
  AbrirTag("Rps");
  if (!aRpsLogEnvio.empty()) {
    const std::string rps = fb::replaceAll(aRpsLogEnvio, "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "");
    // Namespaces go first, then the root element is taken, and its text is placed inside the Rps
    // tag opened above.
    AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  }
  FecharTag("Rps");
}

// The same "|" is what SubstituirDelimitadorLinha looks for in the description and the
// observation, so the two must change together.
std::string TqbkRetornaStringQuebraDeLinhaFisco::RetornaQuebraDeLinhaPadrao() { return "|"; }

void TqbkGerarXMLPorTX2_ProxyNFSeFisco::SubstituirDelimitadorLinha(TqbkCustomNFSe*, std::string& aXml) {
  // The first description's and observation's texts as the XML writes them; their "|" become the
  // city's line breaks wherever those texts stand.
  std::string descricao, observacao;
  LerValorXPath(aXml, "//*[local-name()=\"DescricaoServico\"]", descricao);
  LerValorXPath(aXml, "//*[local-name()=\"Observacao\"]", observacao);
  // Escaped again because the search below runs on the raw XML, where a "&" in the description
  // stands as "&amp;".
  descricao = Xml(descricao);
  observacao = Xml(observacao);
  // Each text gives way to its own marker because the two need different breaks. An empty text is
  // skipped, as there would be nothing to search for.
  if (!descricao.empty()) aXml = SubstituirSemCaixa(aXml, descricao, "###DescricaoServico###");
  if (!observacao.empty()) aXml = SubstituirSemCaixa(aXml, observacao, "###Observacao###");
  // In the description "A|B" becomes "A&lt;br /&gt;B", an escaped HTML break; in the observation,
  // on the next step, "A&#xD;B", a carriage return reference. If a text was empty its marker is
  // absent and nothing changes.
  aXml = fb::replaceAll(aXml, "###DescricaoServico###", fb::replaceAll(descricao, "|", "&lt;br /&gt;"));
  aXml = fb::replaceAll(aXml, "###Observacao###", fb::replaceAll(observacao, "|", "&#xD;"));
  // Runs after the two texts are back in place, when their "|" have already been turned into
  // breaks and are no longer there to be treated.
  aXml = RealizarDelimitacaoLoteRps(aXml);
  // Applies to the whole XML, not just the two texts: an ampersand escaped twice is brought back
  // to a single escape.
  aXml = fb::replaceAll(aXml, "&amp;amp;", "&amp;");
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportadaAssincrono);
}

void TqbkConsultarLote_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportadaLote);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportadaRps);
}

void TqbkEnviarSincrono_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Both values are handed on untouched, so the login and password must already be in this
  // command's Extras.
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

void TqbkConsultarNota_ProxyNFSeFisco::RegisterParams() {
  TqbkConsultarNota_ProxyNFSeAbrasf::RegisterParams();
  // The check avoids registering the parameter a second time if the inherited list already has it.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

void TqbkConsultarNota_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero, extras;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // The query command may still hold values from an earlier use. Each entry is cut back to its
  // name, so "Pagina=2" becomes "Pagina=", before the two values of this call are set.
  for (int i = 0; i < consulta->Parametros().Count(); ++i)
    consulta->Parametros().SetItem(i, fb::split(consulta->Parametros().GetItem(i), '=')[0] + "=");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->Parametros().SetValue("Extras", extras);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe* aComponente) {
  std::string extras;
  // The value itself is not used here; reading it as required makes a missing Extras stop the
  // cancellation before the inherited run begins.
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

bool TqbkCancelarNota_ProxyNFSeFisco::CancelamentoSucesso(const std::string& aResposta) {
  std::string resultado;
  // The reply must hold the result element and its text must be exactly "000".
  return LerValorXPath(aResposta, "//*[local-name()=\"CancelarNfseEnvioResult\"]", resultado) && resultado == "000";
}

bool TqbkCancelarNota_ProxyNFSeFisco::CancelamentoFalha(const std::string& aResposta) {
  std::string resultado;
  // Not the plain opposite of CancelamentoSucesso: a reply without the result element is neither a
  // success nor a failure, since both methods then return false.
  return LerValorXPath(aResposta, "//*[local-name()=\"CancelarNfseEnvioResult\"]", resultado) && resultado != "000";
}

// ---- AssinarXML -------------------------------------------------------------------------------------

// The direct signer's parameters and run (the lot rebuilt from the collection's template), with the
// ABRASF 2.x set's RPS node and Ids.
void TqbkAssinarXMLFisco::RegisterParams() { TqbkAssinarXML::RegisterParams(); }

// Names TqbkAssinarXML directly, so that class's run is used and not one from a class in between;
// virtual methods called from it still resolve to the overrides of this collection.
void TqbkAssinarXMLFisco::InternalExecute(TqbkCustomNFSe* aComponente) { TqbkAssinarXML::InternalExecute(aComponente); }

// Makes no signature: the required XML comes back as the response just as it was given.
void TqbkAssinar_ProxyNFSeFisco::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

}  // namespace fb::nfse::fisco
