/*
 * Defines the command set of a provider that, through the proxy, issues only synchronously, by
 * overriding a few steps of inherited ABRASF 2.2 and Saatri commands. RegisterItems loads the base
 * rows and then these, so the commands here take over by name. An issue first has its XML stripped
 * of namespace declarations, then goes out on the Saatri flow, and MontarRetornoSincrono sorts the
 * reply into error or result. GerarRegisterXml later pairs each Rps of the reply with its
 * counterpart in the request log. The refused operations throw as their whole body, so no
 * inherited step runs for them.
 */
#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"

#include <exception>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfNamespace.h"

namespace fb::nfse::isssimples {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Matches at any depth and under any namespace prefix, because only the local name is compared.
const char* const kXPathMensagem = "//*[local-name()=\"Mensagem\"]";
const char* const kNamespaceAbrasf2 = "http://www.abrasf.org.br/nfse.xsd";

// Whether the XPath selects a node in the text (a text that does not load selects none).
bool seleciona(const std::string& aXml, const std::string& aXPath) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    return doc.SelectNode(aXPath);
  } catch (const std::exception&) {
    // A malformed reply thus counts as having no error node, and MontarRetornoSincrono passes it
    // on to the normal result path instead of failing here.
    return false;
  }
}

}  // namespace

void TqbkConsultarLote_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

std::string TqbkIssSimplesUtils::Desescapar(const std::string& aResposta) { return TqbkCustomNFSe::DesescaparXml(aResposta); }

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasIssSimples() {
  // The signing row points straight at the Saatri class, so a change to that class also changes
  // this collection.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIssSimples>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeIssSimples>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeIssSimples>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIssSimples>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIssSimples>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIssSimples>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIssSimples>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIssSimples>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIssSimples>(), true},
      {"AssinarXML_ViaProxy", Comando<saatri::TqbkAssinar_ProxyNFSeSaatri>(), true},
  };
}

void TqbkISSSimplesCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  // Comes second because these rows are meant to replace the base rows of the same name.
  AdicionarLinhas(LinhasIssSimples());
}

// ---- the send ----------------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSIssSimples::RetornaNomeServico() { return "RecepcionarLoteRps"; }

std::string TqbkEnviarLoteRPSIssSimples::RetornaSoapActionName() { return "RecepcionarLoteRps"; }

int TqbkEnviarLoteRPSIssSimples::RetornaTipoServico() { return 0; }

std::string TqbkEnviarSincrono_ProxyNFSeIssSimples::RetornaNomeArquivoTemplate() { return "EnviarRpsSincrono.xml"; }

// MontarRetornoSincrono tests this path through the virtual call, so a subclass that overrides it
// also changes which replies count as errors.
std::string TqbkEnviarSincrono_ProxyNFSeIssSimples::RetornaXPathCodigoErro() { return kXPathMensagem; }

std::string TqbkEnviarSincrono_ProxyNFSeIssSimples::RetornaXPathNumeroNfseSincrono() {
  return "//*[local-name()=\"NumeroNota\"]";
}

// Normalises the reply, then picks one of two outcomes. Order matters: the envelope is removed
// before unescaping, and the error test runs on the unescaped text, since a Mensagem that is still
// escaped is plain text and no XPath could select it. A fault skips the unwrapping but still goes
// through the error test.
std::string TqbkEnviarSincrono_ProxyNFSeIssSimples::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                          const std::string& aResposta,
                                                                          TqbkCollectionItem* aComando) {
  std::string r = aResposta;
  // A SOAP fault is the peer's answer as it came.
  if (fb::ifind(r, "</faultstring>") == std::string::npos)
    r = TqbkIssSimplesUtils::Desescapar(TqbkCustomNFSe::RemoverEnvelopeSoap(r));
  // The mere presence of the node decides, even if it is empty; its text is not read here.
  if (seleciona(r, RetornaXPathCodigoErro())) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, r);
}

// Lets the inherited substitution run first, then copies the text across without the matching
// declarations. For a start tag Rps at offset 0, the match is at 4, the value starts at 12, a
// 33-character namespace puts the closing quote at 45, and copying resumes at 46 with the closing
// bracket.
void TqbkGerarXMLPorTX2_ProxyNFSeIssSimples::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::SubstituirDelimitadorLinha(aComponente, aXml);
  const std::string abre = " xmlns=\"";
  std::string r;
  // Start of the text not yet copied. A skipped match leaves it where it is, so that declaration
  // is carried over unchanged by the next append.
  std::size_t inicio = 0;
  for (std::size_t p = aXml.find(abre); p != std::string::npos; p = aXml.find(abre, p + 1)) {
    const std::size_t valor = p + abre.size();
    const std::size_t fim = aXml.find('"', valor);
    // Skips a declaration with no closing quote, one that ends the text and one followed by
    // another attribute. The length test must stay ahead of the character test.
    if (fim == std::string::npos || fim + 1 >= aXml.size() || aXml[fim + 1] != '>') continue;
    const std::string ns = aXml.substr(valor, fim - valor);
    // A default declaration of some other namespace is kept.
    if (ns != kNamespaceAbrasf2 && !NamespaceAbrasfArquivos(ns)) continue;
    r.append(aXml, inicio, p - inicio);
    inicio = fim + 1;  // the ">" stays
  }
  // Copies the tail; when nothing was removed, inicio is still 0 and this is the whole text.
  r.append(aXml, inicio, std::string::npos);
  aXml = r;
}

// ---- refusals ----------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

void TqbkConsultarNFSePorRPS_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkCancelarNota_ProxyNFSeIssSimples::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeIssSimples::ComandoNodeNfse() { return "//*[local-name()=\"Rps\"]"; }

std::string TqbkGerarRegisterXmlNFSeIssSimples::ComandoNodeRps() { return "//*[local-name()=\"Rps\"]"; }

// The parentheses make the index count over the whole document; without them XPath would apply it
// within each parent. Positions start at 1, so index 0 selects nothing.
std::string TqbkGerarRegisterXmlNFSeIssSimples::ComandoNodeNfsePorIndice() { return "(//*[local-name()=\"Rps\"])[%d]"; }

// Both inner steps search at any depth, so aFilho need not be a direct child of aPai. Index 2 with
// Prestador and Cnpj reads the Cnpj of the second Rps in the document.
std::string TqbkGerarRegisterXmlNFSeIssSimples::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string& aPai,
                                                             int aIndice, const std::string& aFilho) {
  // Within the i-th Rps of the reply, wherever it sits.
  const std::string xpath = fb::formatMessage("(//*[local-name()=\"Rps\"])[%d]//*[local-name()=\"%s\"]//*[local-name()=\"%s\"]",
                                              aIndice, aPai, aFilho);
  // A missing node and an empty one both come back as empty text.
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

// Reads the four values that identify the RPS from the reply and uses them to look it up in the
// request log. The Rps tag is opened and closed in any case, so a note without a match gets an
// empty element and the register keeps its shape.
void TqbkGerarRegisterXmlNFSeIssSimples::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                       int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  const std::string cnpj = ObterValorNo(aSelecao, "Prestador", aIndice, "Cnpj");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string serie = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Serie");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, numero, serie, tipo, aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

}  // namespace fb::nfse::isssimples
