/*
 * Adapts the ABRASF 2.x command set to the Fintel provider, replacing signing, the synchronous
 * send, the print link and the refusal of unsupported operations. Signing has two stages:
 * AssinarValoresServicoFintel signs inside the lot, choosing its target by environment, and the
 * lot itself is signed afterwards over that result. RegisterItems puts the provider's rows on top
 * of the inherited ones and then sets the time-outs, so its steps depend on their order.
 */
#include "fiscal/nfse/providers/qbkFintelCollection.h"

#include <algorithm>
#include <exception>
#include <set>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::fintel {

namespace {

// The node type handed to the signer outside production; kTipoNoValoresServico is the one for
// production.
constexpr int kTipoNoInfDeclaracao = 3;
constexpr int kTipoNoValoresServico = 34;
const char* const kXPathIdsValores = "//*[local-name()=\"ValoresServico\"]/@Id";
const char* const kXPathNumeroNfse = "//*[local-name()=\"Nfse\"]/*[local-name()=\"InfNfse\"]/*[local-name()=\"Numero\"]";

// Every element of the tree, in document order.
void ColetarElementos(const fb::xml::Node& aNo, std::vector<fb::xml::Node>& aElementos) {
  // A parent is stored before its children, which gives document order. RenumerarDeclaracoes
  // depends on it: the n-th declaration collected must be the n-th of the lot. The nodes refer to
  // the document itself, so later edits through them show in its text.
  aElementos.push_back(aNo);
  for (const fb::xml::Node& filho : aNo.childElements()) ColetarElementos(filho, aElementos);
}

// The homologation lot: every Versao="2.0" taken out; the n-th declaration (n from 1, one per Id)
// with its own attributes taken out and the Id n given; the
// ValoresServico Ids taken out. The numbers, in order.
std::vector<std::string> RenumerarDeclaracoes(fb::xml::Document& aDoc, const std::vector<std::string>& aIds) {
  std::vector<fb::xml::Node> elementos;
  ColetarElementos(aDoc.root(), elementos);
  std::vector<fb::xml::Node> declaracoes;
  for (fb::xml::Node& e : elementos) {
    // Applies to every element of the lot, not just the declarations; other values of Versao stay.
    if (e.attribute("Versao").value_or("") == "2.0") e.removeAttribute("Versao");
    if (e.localName() == "InfDeclaracaoPrestacaoServico") declaracoes.push_back(e);
  }
  // Fewer Ids than declarations is accepted, and the surplus declarations are not numbered. With 3
  // Ids and 2 declarations the lot is refused, since the third Id would index past the end.
  if (aIds.size() > declaracoes.size())
    throw EqbkNFSeSignatureException(fb::formatMessage(
        "O lote tem %s Ids de ValoresServico e só %s InfDeclaracaoPrestacaoServico para numerar; nada foi assinado.",
        std::to_string(aIds.size()), std::to_string(declaracoes.size())));
  std::vector<std::string> numeros;
  for (std::size_t n = 0; n < aIds.size(); ++n) {
    fb::xml::Node& d = declaracoes[n];
    // Its namespace declarations stay: the element keeps the namespace it is in.
    for (const fb::xml::Node& a : d.attributes())
      if (const std::string nome = a.name(); !fb::startsWith(nome, "xmlns")) d.removeAttribute(nome);
    // Ids count from 1: index 0 yields "1". The same text is returned to the caller, which passes
    // it to the signer to find the element.
    numeros.push_back(std::to_string(n + 1));
    d.setAttribute("Id", numeros.back());
  }
  for (fb::xml::Node& e : elementos) {
    if (e.localName() != "ValoresServico") continue;
    const auto id = e.attribute("Id");
    // Only the Ids collected by the caller are removed, compared with exact case. Their place as
    // signing references is taken by the numbers on the declarations.
    if (id && std::find(aIds.begin(), aIds.end(), *id) != aIds.end()) e.removeAttribute("Id");
  }
  return numeros;
}

}  // namespace

// Returns the lot with one signature requested per ValoresServico Id. In production the original
// text is signed under those Ids; otherwise the document is parsed, renumbered and signed under
// the new declaration numbers.
std::string AssinarValoresServicoFintel(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::engine::TqbkXPath selecao;
  selecao.LoadXML(aXml);
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  if (selecao.SelectNodes(kXPathIdsValores)) {
    for (const fb::xml::Node& no : selecao.GetNodeList()) {
      const std::string id = no.text();
      // Duplicates are found without regard to case, so "rps1" and "RPS1" clash, while the list
      // keeps the original spelling that the signer must look up. A repeated Id would make a
      // signature's reference ambiguous.
      if (!vistos.insert(fb::lower(id)).second) throw EqbkNFSeException(kDuplicidadeIds);
      ids.push_back(id);
    }
  }
  // A lot without such Ids comes back untouched, before a certificate is asked for.
  if (ids.empty()) return aXml;

  TqbkQuoin assinador;
  assinador.UsarCertificadoDe(aComponente);
  assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
  assinador.ModoAssinatura2 = 3;
  assinador.ModoAssinatura = 0;
  assinador.IdTag = "Id";
  if (aComponente->GetAmbiente() == akProducao) {
    assinador.TipoNo = kTipoNoValoresServico;
    return assinador.AssinarVarios(aXml, ids);
  }
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  const std::vector<std::string> numeros = RenumerarDeclaracoes(doc, ids);
  assinador.TipoNo = kTipoNoInfDeclaracao;
  return assinador.AssinarVarios(doc.toString(), numeros);
}

TqbkLinhasColecao LinhasFintel() {
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlFintel>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeFintel>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaFintel>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoFintel>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSFintel>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_QuoinFintel>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeFintel>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeFintel>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeFintel>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeFintel>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeFintel>(), true},
  };
}

void TqbkFintelCollection::RegisterItems() {
  TqbkAbrasf22Collection::RegisterItems();
  // The time-out loop must come after this line so that it also reaches the commands added here.
  // The cast yields null for commands that are not SOAP items, and those are passed over.
  AdicionarLinhas(LinhasFintel());
  // Ten minutes for each of the provider's requests, through each command's own time-out.
  for (const std::string& apelido : fb::split(GetItems().ObterApelidos(), ','))
    if (auto* soap = dynamic_cast<TqbkSOAPItem*>(ObterItem(fb::trim(apelido)))) soap->SetTimeOutEnvio(kTimeOutFintel);
}

void TqbkCorrigeXmlFintel::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  SetResponse(xml);
}

void TqbkObterLinkImpressaoFintel::InternalExecute(TqbkCustomNFSe* aComponente) {
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    // The SOAP body is unwrapped first, then the CDATA inside it; the note's elements can be
    // selected only after both layers are gone.
    xml = ExtrairCData(ExtrairCorpoSoap(xml));
    std::string codigo;
    // The well-formedness test comes first and short-circuits, so the XPath is not tried on broken
    // text. Both failures give the same message.
    if (!fb::xml::Document::isWellFormed(xml) ||
        !LerValorXPath(xml, "//*[local-name()=\"InfNfse\"]/*[local-name()=\"CodigoVerificacao\"]", codigo))
      throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The address has to bring its own query string, because the code is appended with "&h=" and
    // no "?" is added.
    const std::string link = fb::trim(LerChaveCidade(aComponente, "LinkImpressao", ""));
    if (link.empty())
      throw EqbkNFSeCheckParams("A cidade " + aComponente->GetCidade() +
                                " não tem o endereço de impressão (LinkImpressao) no arquivo de cidades.");
    // The city's address as it is; the code encoded, so it neither changes the query nor reads
    // as a place of a format.
    SetResponse(link + "&h=" + CodificarUrl(codigo));
  } catch (...) {
    // The exception in flight is offered to VerificarExcecao first; if that returns, the original
    // is rethrown unchanged.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkEnviarLoteRPSFintel::RetornaNomeServico() { return "RecepcionarLoteRpsSincrono"; }

std::string TqbkEnviarLoteRPSFintel::RetornaSoapActionName() {
  return std::string(kServicoFintel) + "/WebService/RecepcionarLoteRpsSincrono";
}

void TqbkAssinar_ProxyNFSe_QuoinFintel::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, "");
  try {
    // The inner signatures must exist before the lot is signed: adding them afterwards would
    // change content the lot signature covers. A failure of either stage, duplicate Ids included,
    // leaves as EqbkNFSeSignatureException with its message kept, while a missing XML parameter is
    // reported outside this block with its own type.
    xml = AssinarValoresServicoFintel(aComponente, xml);
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

void TqbkAssinar_ProxyNFSe_QuoinFintel::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The inherited setup runs first so that the settings below override it. Accent removal is off
  // because the lot already holds inner signatures, and changing a signed character would
  // invalidate them.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->RemoverAcentos = false;
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
}

std::string TqbkEnviarSincrono_ProxyNFSeFintel::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  // The test runs on the treated reply, not the raw one. Without a note number the result is built
  // from the command instead of this text.
  const std::string texto = TratarRespostaSincrona(aComponente, aResposta);
  if (webiss20::TemValor(texto, kXPathNumeroNfse)) return MontarRetornoEnvioSincrono(aComponente, texto);
  return RetornoSemProtocolo(aComando);
}

void TqbkConsultarLote_ProxyNFSeFintel::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

// Refuses before a request is built and points the caller to the query by RPS.
void TqbkConsultarNota_ProxyNFSeFintel::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Essa operação não é suportada para esta cidade. Faça a consulta de NFSe por RPS.");
}

void TqbkEnviar_ProxyNFSeFintel::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

}  // namespace fb::nfse::fintel
