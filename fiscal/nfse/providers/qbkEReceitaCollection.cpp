/*
 * Adapts the ABRASF 2.x commands to the EReceita standard, mainly by routing one kind of issue
 * elsewhere. The synchronous proxy looks for the name of a replaced note in the XML: without it
 * the base send runs, and with it the request is handed to the substitution command, whose
 * response becomes its own. The asynchronous proxy refuses such a request. Other overrides repair
 * entities in synchronous replies, derive log identifiers from the request, and sign a lot after
 * its characters are treated.
 */
#include "fiscal/nfse/providers/qbkEReceitaCollection.h"

#include <exception>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::ereceita {

namespace {

const char* const kConsultaIndisponivel = "Consulta de NFS-e não disponível para este padrão";
const char* const kSubstituicaoSoSincrona = "Substituição de NFSe disponível apenas pelo método de envio síncrono.";
// Written in lower case because it is searched in a lowered copy of the XML. It has no ">", so a
// start tag with attributes is found as well.
const char* const kAbreSubstituida = "<numeronfsesubstituida";
const char* const kFechaSubstituida = "</numeronfsesubstituida>";

// The request without its CDATA markers and its utf-8 prolog (any case).
std::string SemCDataEProlog(const std::string& aXml) {
  std::string texto = fb::engine::RemoveCData(aXml);
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // Removing CDATA markers can expose a prolog in the middle of the text, where XML does not allow
  // one, so all occurrences go. Each pass lowers the text again because the erase shifts the
  // positions. Only this spacing and quoting is recognised.
  for (std::size_t p = fb::lower(texto).find(prolog); p != std::string::npos; p = fb::lower(texto).find(prolog, p))
    texto.erase(p, prolog.size());
  return texto;
}

}  // namespace

std::string CorrigirEntidadesEReceita(const std::string& aTexto) {
  // The bare ampersands escaped, the texts' references kept; an "<" or ">" escaped twice read once.
  std::string r = fb::engine::EscaparEComerciaisSoltos(aTexto);
  // Runs after the escaping, so "A & B &amp;lt;c" first becomes "A &amp; B &amp;lt;c" and then "A
  // &amp; B &lt;c".
  r = fb::replaceAll(r, "&amp;lt;", "&lt;");
  return fb::replaceAll(r, "&amp;gt;", "&gt;");
}

bool NomeiaNfseSubstituida(const std::string& aXml) {
  return fb::lower(aXml).find("numeronfsesubstituida") != std::string::npos;
}

// TqbkEnviarSincrono_ProxyNFSeEReceita looks up "SubstituirNFSe" by this name, so the row and that
// call must change together.
TqbkLinhasColecao LinhasEReceita() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSEReceita>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsEReceita>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsEReceita>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeEReceita>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeEReceita>(), true},
      {"SubstituirNFSe", Comando<TqbkSubstituirNFSeEReceita>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLEReceita>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeEReceita>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeEReceita>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeEReceita>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeEReceita>(), true},
  };
}

void TqbkEReceitaCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasEReceita());
}

// ---- the sends and queries -----------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSEReceita::RetornaSoapActionName() {
  return EnvioSincrono() ? std::string(kNamespaceAcaoEReceita) + "/GerarNfse"
                         : TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

std::string TqbkEnviarLoteRPSEReceita::ExtrairConteudoEscapado(const std::string& aTexto) {
  const std::string conteudo = TqbkEnviarLoteRPSAbrasf22::ExtrairConteudoEscapado(aTexto);
  // The repair is limited to synchronous mode; otherwise the base's content is returned untouched.
  return EnvioSincrono() ? CorrigirEntidadesEReceita(conteudo) : conteudo;
}

std::string TqbkConsultarLoteRpsEReceita::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(fb::engine::RemoveCData(aXml), "//*[local-name()=\"Protocolo\"]");
}

std::string TqbkConsultarNFSePorRpsEReceita::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xml = SemCDataEProlog(aXml);
  const std::string numero = TextoXPathEnvio(xml, "//*[local-name()=\"Numero\"]");
  // Without a number the identifier is empty instead of a bare "--". With number 15, series A and
  // type 1 it is "15-A-1", and a missing series gives "15--1".
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s-%s", numero, TextoXPathEnvio(xml, "//*[local-name()=\"Serie\"]"),
                           TextoXPathEnvio(xml, "//*[local-name()=\"Tipo\"]"));
}

void TqbkConsultarNFSeEReceita::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente(kConsultaIndisponivel);
}

std::string TqbkCancelarNFSeEReceita::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(SemCDataEProlog(aXml), "//*[local-name()=\"Numero\"]");
}

// ---- the substitution --------------------------------------------------------------------------------

TqbkSubstituirNFSeEReceita::TqbkSubstituirNFSeEReceita()
    : TqbkSubstituirNFSeBetha20({"SubstituirNfse", "substituir_nfse_", std::string(kNamespaceAcaoEReceita) + "/SubstituirNfse",
                                 "", 8}) {}

std::string TqbkSubstituirNFSeEReceita::PrepararXmlSubstituicao(TqbkCustomNFSe*, const std::string& aXml) {
  // The element is cut from its start tag to the "</Rps>" after its end tag.
  const std::string minusculo = fb::lower(aXml);
  // Positions found in the lowered copy are used to cut the original, which relies on both having
  // the same length.
  const std::size_t inicio = minusculo.find(kAbreSubstituida);
  if (inicio == std::string::npos) return aXml;
  const std::size_t fecha = minusculo.find(kFechaSubstituida, inicio);
  // Without an end tag the extent of the element is unknown, so the XML goes on unchanged.
  if (fecha == std::string::npos) return aXml;
  std::size_t fim = minusculo.find("</rps>", fecha);
  // With no "</Rps>" after it, just the element is cut. Otherwise the cut stops in front of
  // "</Rps>", which stays to close the RPS.
  if (fim == std::string::npos) fim = fecha + std::string(kFechaSubstituida).size();
  return fb::trim(aXml.substr(0, inicio) + aXml.substr(fim));
}

std::string TqbkSubstituirNFSeEReceita::DocumentoSubstituicao(TqbkCustomNFSe* aComponente) {
  return fb::xml::escapeText(aComponente->GetCNPJ());
}

// ---- signing and the proxies ---------------------------------------------------------------------------

void TqbkAssinarXMLEReceita::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  // Read before the try, so a missing "XML" keeps its own exception type; only treatment and
  // signing failures become EqbkNFSeSignatureException.
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // Must come before the signature, since changing signed text afterwards would invalidate its
    // digest.
    xml = TratarCaracteres(xml, true);
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkEnviar_ProxyNFSeEReceita::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Tested before the base runs, so a refused substitution sends nothing.
  if (NomeiaNfseSubstituida(Parametros().GetValue("XML")))
    throw EqbkNFSeOperacaoIndisponivelException(kSubstituicaoSoSincrona);
  TqbkEnviar_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

void TqbkEnviarSincrono_ProxyNFSeEReceita::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  if (!NomeiaNfseSubstituida(xml)) {
    TqbkEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(aComponente);
    return;
  }
  TqbkCollectionItem::InternalExecute(aComponente);
  // The number between the element's tags (any case).
  const std::string minusculo = fb::lower(xml);
  // Here the ">" is added, so the number is read only from a start tag without attributes;
  // otherwise it stays empty.
  const std::string abre = std::string(kAbreSubstituida) + ">";
  std::string numero;
  if (const std::size_t a = minusculo.find(abre); a != std::string::npos) {
    const std::size_t b = minusculo.find(kFechaSubstituida, a + abre.size());
    // The start tag has 23 characters: if it begins at 100 and the end tag at 126, the number
    // starts at 123 and is 126 - 100 - 23 = 3 long.
    if (b != std::string::npos) numero = fb::trim(xml.substr(a + abre.size(), b - a - abre.size()));
  }
  // The substitution runs as its own command with its own parameters, so both values must be set
  // before it executes, and its response has to be copied back for this proxy's caller.
  TqbkCollectionItem* substituir = aComponente->ObterComando("SubstituirNFSe");
  substituir->Parametros().SetValue("XML", xml);
  substituir->Parametros().SetValue("NumeroNFSe", numero);
  substituir->InternalExecute(aComponente);
  SetResponse(substituir->GetResponse());
}

std::string TqbkEnviarSincrono_ProxyNFSeEReceita::TratarRespostaSincrona(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  return CorrigirEntidadesEReceita(TqbkEnviarSincrono_ProxyNFSeAbrasf22::TratarRespostaSincrona(aComponente, aResposta));
}

void TqbkConsultarNota_ProxyNFSeEReceita::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente(kConsultaIndisponivel);
}

void TqbkConsultarLote_ProxyNFSeEReceita::ClassificarRetornoLote(TqbkCustomNFSe*, const std::string& aXml,
                                                                 std::string& aTipo, std::string& aSituacao) {
  // The XPaths come from this class's own methods, and the results go back through aTipo and
  // aSituacao.
  betha20::ClassificarLoteE92(aXml, RetornaXPathNumeroNfseLote(), RetornaXPathCodigoErro(), aTipo, aSituacao);
}

}  // namespace fb::nfse::ereceita
