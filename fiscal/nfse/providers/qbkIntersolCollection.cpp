/*
 * Adds one city layout to the ABRASF commands: its own sending, query and cancellation messages, a
 * print link and the proxies over them. Registration runs the ABRASF list first and then the rows
 * of LinhasIntersol, which tie each command name to a class. A message is made by filling
 * templates and, in sending and cancellation, wrapping the result in the SOAP envelope. The
 * ObterIdentificadorEnvio methods work the other way, reading the number or protocol that
 * identifies a message out of its XML. The proxies adjust parameters or results around the ABRASF
 * behaviour, and the helpers at the top are shared by the commands.
 */
#include "fiscal/nfse/providers/qbkIntersolCollection.h"

#include <exception>
#include <regex>
#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkGinfesCollection.h"
#include "fiscal/nfse/providers/qbkSaatriCollection.h"

namespace fb::nfse::intersol {

namespace {

// Matching on local-name() finds the element under any namespace prefix, or none.
const char* const kXPathNumero = "//*[local-name()=\"Numero\"]";
const char* const kXPathProtocolo = "//*[local-name()=\"Protocolo\"]";

// With aSemQuebras the breaks are taken out of the template before any value is filled in, so a
// break inside a value is not touched here.
std::string modelo(TqbkCustomNFSe* aComponente, const std::string& aNome, bool aSemQuebras) {
  const std::string t = aComponente->LoadTemplate(aNome);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(t) : t;
}

// A document of 14 characters in "Cnpj.xml", any other in "Cpf.xml" (both kept as they are written).
std::string fragmentoDocumento(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  // Only the raw length decides, so a CNPJ has to arrive as its 14 characters without punctuation:
  // 11.222.333/0001-81 has 18 and would select "Cpf.xml", as an empty document does.
  const char* const nome = aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome, false), nome, aDocumento);
}

// A filter without the registration it was given blank: the published schema allows the
// InscricaoMunicipal out but never empty.
std::string SemInscricaoVazia(const std::string& aFiltro) {
  // The \1 makes the closing tag repeat the opening prefix, and matches nothing when there is
  // none. Both "<tc:InscricaoMunicipal> </tc:InscricaoMunicipal>" and the unprefixed pair are
  // removed, while a pair holding any text other than white space stays.
  static const std::regex vazia("<([A-Za-z0-9_]+:)?InscricaoMunicipal>\\s*</\\1InscricaoMunicipal>");
  return std::regex_replace(aFiltro, vazia, "");
}

}  // namespace

// The CDATA has to go before the XPath runs: elements inside such a section are plain text to a
// parser and would not be found. The result stays empty when the read sets no value.
std::string IdentificadorSemCData(const std::string& aXml, const std::string& aXPath) {
  std::string valor;
  LerValorXPath(fb::engine::RemoveCData(aXml), aXPath, valor);
  return valor;
}

// Registration and number are encoded separately and joined by a literal comma, so a comma inside
// either value cannot be taken for the separator. Registration 123 and number 45 append "123,45"
// to the city's address.
std::string MontarLinkImpressao(TqbkCustomNFSe* aComponente, const std::string& aInscricaoMunicipal,
                                const std::string& aNumero) {
  const std::string base = LerChaveCidade(aComponente, "LinkImpressao");
  // Without the city's address the rest would be no link at all, yet look like a relative path.
  if (fb::trim(base).empty())
    throw EqbkNFSeLocaisIniException(fb::formatMessage(
        "Chave \"LinkImpressao\" não informada para a cidade %s no arquivo nfseLocais.ini", aComponente->GetCidade()));
  return base + CodificarUrl(aInscricaoMunicipal) + "," + CodificarUrl(aNumero);
}

TqbkLinhasColecao LinhasIntersol() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIntersol>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsIntersol>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsIntersol>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRPSIntersol>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeIntersol>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIntersol>(), true},
      {"RetornaStringQuebraDeLinha", Comando<ginfes::TqbkRetornaStringQuebraDeLinhaGinfes>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoIntersol>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIntersol>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIntersol>(), true},
      {"AssinarXML_ViaProxy", Comando<saatri::TqbkAssinar_ProxyNFSeSaatri>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIntersol>(), true},
  };
}

void TqbkIntersolCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasIntersol());
}

// ---- messages --------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSIntersol::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  // The city takes no accents, whatever the component says.
  return EnveloparSoap(aComponente, TratarCaracteres(TratarXmlEntrada(aComponente, xml), true));
}

std::string TqbkEnviarLoteRPSIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string lote = IdentificadorSemCData(aXml, "//*[local-name()=\"NumeroLote\"]");
  // A message without a lot number, or with an empty one, is identified by its Numero instead.
  return lote.empty() ? IdentificadorSemCData(aXml, kXPathNumero) : lote;
}

// Keyed by protocol like the lot query below, so both give the same identifier for the same
// protocol.
std::string TqbkConsultarSituacaoLoteRpsIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorSemCData(aXml, kXPathProtocolo);
}

std::string TqbkConsultarLoteRpsIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorSemCData(aXml, kXPathProtocolo);
}

std::string TqbkConsultarNFSePorRPSIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  // Only the CDATA markers are removed, in any letter case, and their content stays as elements.
  // It is done once here because three reads follow on the same text.
  const std::string xml = fb::engine::CompactXml(SubstituirSemCaixa(SubstituirSemCaixa(aXml, "<![CDATA[", ""), "]]>", ""));
  std::string numero, serie, tipo;
  LerValorXPath(xml, kXPathNumero, numero);
  // Without a number there is no identifier at all, rather than one made of bare hyphens.
  if (numero.empty()) return {};
  LerValorXPath(xml, "//*[local-name()=\"Serie\"]", serie);
  LerValorXPath(xml, "//*[local-name()=\"Tipo\"]", tipo);
  // Number 15, series A and type 1 give "15-A-1"; an empty series still keeps its place, as
  // "15--1".
  return fb::formatMessage("%s-%s-%s", numero, serie, tipo);
}

std::string TqbkConsultarNFSeIntersol::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The breaks are removed from the finished message, so those brought in by fragments or values
  // go as well.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkConsultarNFSeAbrasf::MontarXMLEnvio(aComponente));
}

std::string TqbkConsultarNFSeIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorSemCData(aXml, "//*[local-name()=\"NumeroNfse\"]");
}

std::string TqbkConsultarNFSeIntersol::MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                                           const std::string& aInscricaoMunicipal) {
  const char* const nome = "Tomador.xml";
  // The document fragment is filled first and goes into the filter as a ready piece of XML. The
  // blank registration can only be cut after filling, when the element is seen to be empty.
  return SemInscricaoVazia(TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome, true), nome,
                                                             fragmentoDocumento(aComponente, aCpfCnpj),
                                                             aInscricaoMunicipal));
}

std::string TqbkConsultarNFSeIntersol::MontarFiltroIntermediario(TqbkCustomNFSe* aComponente,
                                                                 const std::string& aRazaoSocial,
                                                                 const std::string& aCpfCnpj,
                                                                 const std::string& aInscricaoMunicipal) {
  // Built like the taker's filter, with the company name as the first value; the values are passed
  // by position, so their order must follow the template.
  const char* const nome = "IntermediarioServico.xml";
  return SemInscricaoVazia(TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome, true), nome, aRazaoSocial,
                                                             fragmentoDocumento(aComponente, aCpfCnpj),
                                                             aInscricaoMunicipal));
}

std::string TqbkCancelarNFSeIntersol::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  const std::string codigo = Parametros().GetValue("CodigoCancelamento");
  // The parameters are read before this wrapper, so a failure in reading them does not pass
  // through it; template, city code and envelope failures do.
  return ComoExcecaoNFSe([&] {
    // Only the municipality has a fallback, the component's IBGE code; a blank cancellation code
    // goes into the request blank.
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    const std::string nome = RetornaNomeArquivoTemplate();
    // Every value goes in as XML text.
    const auto x = [](const std::string& v) { return fb::xml::escapeText(v); };
    const std::string requisicao =
        TqbkCustomNFSe::PreencherTemplate(modelo(aComponente, nome, true), nome, x(numero), x(aComponente->GetCNPJ()),
                                          x(aComponente->GetInscricaoMunicipal()), x(municipio), x(codigo));
    // The template has already lost its breaks; this second pass covers the envelope and the
    // filled values.
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(EnveloparSoap(aComponente, requisicao));
  });
}

std::string TqbkCancelarNFSeIntersol::ObterIdentificadorEnvio(const std::string& aXml) {
  return IdentificadorSemCData(aXml, kXPathNumero);
}

// ---- print link ------------------------------------------------------------------------------------

void TqbkObterLinkImpressaoIntersol::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    TqbkCollectionItem::InternalExecute(aComponente);
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    std::string numero, inscricao;
    if (fb::engine::IsValidXml(xml)) {
      // When the note travels as escaped text inside the reply, the XPath reads below would see no
      // elements in it, so it is unescaped first.
      if (fb::ifind(xml, "&lt;CompNfse&gt;") != std::string::npos) {
        xml = TqbkCustomNFSe::DesescaparXml(xml);
        // Once unescaped, the inner declaration would stand in the middle of the document, which
        // XML does not allow. Just these two spellings, with single or double quotes, are removed.
        xml = fb::replaceAll(xml, "<?xml version='1.0' encoding='UTF-8'?>", "");
        xml = fb::replaceAll(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "");
      }
      LerValorXPath(xml, kXPathNumero, numero);
      LerValorXPath(xml, "//*[local-name()=\"InscricaoMunicipal\"]", inscricao);
    } else {
      // Text that does not parse as XML is searched by tag name instead of by XPath.
      const std::string texto = TqbkCustomNFSe::DesescaparXml(xml);
      numero = ExtrairConteudoTag("Numero", texto);
      inscricao = ExtrairConteudoTag("InscricaoMunicipal", texto);
    }
    SetResponse(MontarLinkImpressao(aComponente, inscricao, numero));
  } catch (...) {
    // VerificarExcecao sees the exception first; the bare throw then passes the same one on to the
    // caller.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

// ---- proxies ---------------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeIntersol::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The common step of the base item still runs, then the command always ends in the exception,
  // without building a message here.
  TqbkCollectionItem::InternalExecute(aComponente);
  throw EqbkNFSeEnvioSincronoInexistente(kEnvioSincronoIndisponivel);
}

void TqbkConsultarNota_ProxyNFSeIntersol::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  // The filters are written into the parameters of the "ConsultarNFSe" command itself, so this
  // must come before the ABRASF proxy runs. All seven are set each time, and one that yields
  // nothing is written blank, which clears a value left by an earlier query.
  TqbkParams& consulta = aComponente->ObterComando("ConsultarNFSe")->Parametros();
  for (const char* nome : {"DataInicial", "DataFinal", "TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial",
                           "IntermediarioCPFCNPJ", "IntermediarioIM"}) {
    std::string valor;
    LerParametroExtra(extras, nome, false, valor);
    consulta.SetValue(nome, fb::trim(valor));
  }
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkConsultarLote_ProxyNFSeIntersol::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 std::string& aTipo, std::string& aSituacao) {
  // The ABRASF classification comes first, and its result stands for every reply that is not an
  // error list.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
  if (aTipo != "ListaErros") return;
  std::string codigo;
  LerValorXPath(aXml, RetornaXPathCodigoErro(), codigo);
  // Only the situation changes; the type remains "ListaErros". The code is trimmed but compared
  // exactly, so " E221 " matches and "e221" does not.
  if (fb::trim(codigo) == "E221") aSituacao = "2";
}

}  // namespace fb::nfse::intersol
